function on_mem_write(a, v, pc) bt(3) debug(sym("x")) mouse(1, -1, 9) esp_break(true) map_page(0x8000, 0x9FFF, 3) end
function on_interrupt(m) return m.pc end
function on_rst(v, m) return {v, m.line} end
