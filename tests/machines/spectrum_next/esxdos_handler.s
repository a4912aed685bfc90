; A stand-in for the esxDOS entry in the DivMMC ROM, assembled from 0x0000.
; RST 8 maps it in; it takes the call code after the RST, answers F_OPEN
; (0x9A) with handle 1 and carry clear, M_P3DOS (0x94) with A = 0 and carry
; set (its success), every other code with error 5 and carry set, and returns through
; 0x1FF8, whose fetch unmaps DivMMC memory at the next instruction.

        .org 0x0008
        ex (sp), hl
        ld a, (hl)              ; the call code
        inc hl
        ex (sp), hl             ; return past it
        cp 0x9A
        jr z, f_open
        cp 0x94
        jr z, m_p3dos
        ld a, 5
        scf
        jp 0x1FF8
f_open:
        ld a, 1
        or a
        jp 0x1FF8
m_p3dos:
        ld a, 0
        scf
        jp 0x1FF8

        .org 0x1FF8
        ret
