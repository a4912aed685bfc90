; Sleeps in HALT with the ULA, a line and a CTC interrupt, a copper split, the
; AY playing, the DMA streaming bytes to the DAC and both UARTs sending. The
; first instruction sets IM 1; the test turns it into IM 2 (the table at 0x9000
; points every vector at 0x8181, a jump to 0x0038). The handler counts at
; 0x9200, walks the border and the AY's tone, sends the count's low byte on one
; UART and takes a received byte. Runs at 0x8000, assembled from origin 0.

        im 1
        di
        nextreg 0x50, 20        ; RAM in slot 0 for the handler
        ld hl, 0x8000 + handler
        ld de, 0x0038
        ld bc, handler_end - handler
        ldir
        ld hl, 0x9000
        ld de, 0x9001
        ld bc, 256
        ld (hl), 0x81
        ldir
        ld a, 0xc3              ; JP 0x0038 at 0x8181
        ld (0x8181), a
        ld hl, 0x0038
        ld (0x8182), hl
        ld a, 0x90
        ld i, a
        nextreg 0x61, 0x00      ; copper upload from 0, stopped
        nextreg 0x62, 0x00
        ld hl, 0x8000 + copper
        ld b, copper_end - copper
upload:
        ld a, (hl)
        nextreg 0x60, a
        inc hl
        djnz upload
        nextreg 0x62, 0xC0      ; mode 3: restarts every frame
        nextreg 0x23, 100       ; line interrupt at line 100
        nextreg 0x22, 0x02
        ld bc, 0xfffd
        ld a, 7
        out (c), a
        ld b, 0xbf
        ld a, 0x3e              ; tone A only
        out (c), a
        ld b, 0xff
        ld a, 8
        out (c), a
        ld b, 0xbf
        ld a, 15
        out (c), a
        ld bc, 0x183b           ; CTC channel 0: timer, prescaler 256, interrupt on
        ld a, 0xa5
        out (c), a
        ld a, 250               ; zero each 64,000 28 MHz cycles
        out (c), a
        ld bc, 0x243b           ; NextREG 0x08 with the DACs on
        ld a, 0x08
        out (c), a
        inc b
        in a, (c)
        or 0x08
        nextreg 0x08, a
        ld bc, 0x153b           ; both UARTs: prescaler 0x1000, a byte each 40,960 28 MHz cycles
        ld a, 0x40
uart_setup:
        ld b, 0x15
        out (c), a
        ld b, 0x14
        ld e, 0xa0              ; prescaler bits 13-7
        out (c), e
        ld e, 0x00              ; bits 6-0
        out (c), e
        sub 0x40
        jr nc, uart_setup
        ld hl, 0x8000 + dma_program
        ld b, dma_program_end - dma_program
        ld c, 0x6b
        otir
        ei
sleep:
        halt
        jr sleep

handler:
        push af
        push bc
        push hl
        ld hl, (0x9200)
        inc hl
        ld (0x9200), hl
        ld a, l
        and 7
        out (0xfe), a
        ld bc, 0xfffd
        xor a
        out (c), a
        ld b, 0xbf
        ld a, l
        or 0x20
        out (c), a
        ld bc, 0x153b           ; UART select: the count's bit 0
        ld a, l
        rrca
        rrca
        and 0x40
        out (c), a
        ld b, 0x13
        out (c), l
        ld b, 0x14
        in a, (c)
        pop hl
        pop bc
        pop af
        ei
        reti
handler_end:

dma_program:
        .byte 0x83              ; disable
        .byte 0x7d              ; WR0: A to B, port A address and length follow
        .word 0x8000            ; the program's own bytes
        .word 256
        .byte 0x54, 0x02        ; WR1: port A memory, incrementing, cycle length 2
        .byte 0x68, 0x22, 55    ; WR2: port B I/O, fixed, cycle length 2, prescaler 55
        .byte 0xcd              ; WR4: burst, port B address follows
        .word 0x00df            ; the Specdrum DAC
        .byte 0xa2              ; WR5: auto restart
        .byte 0xcf              ; load
        .byte 0x87              ; enable
dma_program_end:

copper:
        .byte 0x80, 40          ; WAIT line 40
        .byte 0x4A, 0x1C        ; fallback green
        .byte 0x84, 0xA0        ; WAIT line 160, position 2
        .byte 0x4A, 0xE3        ; fallback back
        .byte 0x81, 0xFF        ; WAIT line 511: never
copper_end:
