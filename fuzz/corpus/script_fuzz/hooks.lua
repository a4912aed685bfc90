watch_io(0xFE)
watch_mem(0x4000, 0x5AFF)
breakpoint(0x8000)
function on_frame(n) local s = get_machine_state() log(s.pc .. " " .. s.nr[0x50]) return {"bp list", n} end
function on_io_write(p, v) print(p, v, reg("pc"), flag("fz"), dm("bank")) end
