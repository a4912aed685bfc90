; Reads the clock chip's registers 0-7 over I2C in one transfer: START,
; 0xD0, register 0, repeated START, 0xD1, eight bytes (the last one not
; acknowledged), STOP. The bytes go to 0x9000, the three acknowledge bits
; (0 = acknowledged) to 0x9008. Runs at 0x8000, hence the 0x8000 + label calls.

        ld hl, 0x9000
        call 0x8000 + i2c_start
        ld a, 0xD0
        call 0x8000 + i2c_send
        ld (0x9008), a
        xor a
        call 0x8000 + i2c_send
        ld (0x9009), a
        call 0x8000 + i2c_start
        ld a, 0xD1
        call 0x8000 + i2c_send
        ld (0x900A), a
        ld b, 8
read_loop:
        push bc
        ld a, b
        cp 1                    ; Z on the last byte: no acknowledge
        call 0x8000 + i2c_receive
        ld (hl), a
        inc hl
        pop bc
        djnz read_loop
        call 0x8000 + i2c_stop
done:   jr done

; SDA high, SCL high, SDA low (START), SCL low.
i2c_start:
        ld a, 1
        call 0x8000 + sda
        call 0x8000 + scl
        xor a
        call 0x8000 + sda
        jp 0x8000 + scl

; SDA low, SCL high, SDA high (STOP).
i2c_stop:
        xor a
        call 0x8000 + sda
        ld a, 1
        call 0x8000 + scl
        jp 0x8000 + sda

; Sends A most significant bit first; returns the acknowledge bit in A.
i2c_send:
        ld e, a
        ld d, 8
send_bit:
        xor a
        rl e
        rla
        call 0x8000 + sda
        call 0x8000 + clock_pulse
        dec d
        jr nz, send_bit
        ld a, 1
        call 0x8000 + sda       ; release for the acknowledge
        ld a, 1
        call 0x8000 + scl
        ld bc, 0x113B
        in a, (c)
        and 1
        push af
        xor a
        call 0x8000 + scl
        pop af
        ret

; Receives a byte into A; acknowledges it unless Z is set.
i2c_receive:
        push af
        ld a, 1
        call 0x8000 + sda
        ld e, 0
        ld d, 8
receive_bit:
        ld a, 1
        call 0x8000 + scl
        ld bc, 0x113B
        in a, (c)
        rra
        rl e
        xor a
        call 0x8000 + scl
        dec d
        jr nz, receive_bit
        pop af
        ld a, 0
        jr nz, ack_level
        ld a, 1
ack_level:
        call 0x8000 + sda
        call 0x8000 + clock_pulse
        ld a, e
        ret

clock_pulse:
        ld a, 1
        call 0x8000 + scl
        xor a
        jp 0x8000 + scl

sda:    ld bc, 0x113B
        out (c), a
        ret

scl:    ld bc, 0x103B
        out (c), a
        ret
