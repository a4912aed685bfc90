; Sends "AT\r\n" on the ESP UART at the power-on 115200 baud and reads the
; echo back from the receive FIFO into 0x9000; sets 0x8FFF to 1 when done.
; Runs at 0x8000, hence 0x8000 + label.

        ld bc, 0x153B
        ld a, 0x10              ; channel 0, prescaler high bits 0
        out (c), a
        ld hl, 0x8000 + message
        ld d, message_end - message
send:   ld bc, 0x133B
        ld a, (hl)
        out (c), a
        inc hl
        dec d
        jr nz, send
        ld hl, 0x9000
        ld d, message_end - message
receive:
        ld bc, 0x133B
wait:   in a, (c)               ; status: bit 0 data available
        rra
        jr nc, wait
        inc b                   ; 0x143B: receive data
        in a, (c)
        ld (hl), a
        inc hl
        dec d
        jr nz, receive
        ld a, 1
        ld (0x8FFF), a
done:   jr done

message:
        .ascii "AT\r\n"
message_end:
