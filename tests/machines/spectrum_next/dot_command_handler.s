; A stand-in for the esxDOS entry in the DivMMC ROM for dot commands,
; assembled from 0x0000. RST 8 maps it in; it answers F_CHDIR (0xA9) and
; M_EXECCMD (0x8F) as the byte at 0x6000 asks:
;   0  the directory change fails with error 0x17 (carry set)
;   1  the command returns with A = 0x42 (carry clear)
;   2  the command reports BASIC error 0x0B: ERR_NR set, then back through ERR_SP
; F_CHDIR leaves its A and HL at 0x6004 and 0x6002, M_EXECCMD its HL at 0x6006.
; Every other code fails with error 5. It returns through 0x1FF8, whose fetch
; unmaps DivMMC memory at the next instruction. An IM 1 interrupt while it is
; mapped in only returns.

        .org 0x0008
        jp handler

        .org 0x0038
        ei
        ret

        .org 0x0100
handler:
        ex (sp), hl
        ld (0x6010), a
        ld a, (hl)              ; the call code
        inc hl
        ex (sp), hl             ; return past it
        cp 0xA9
        jr z, f_chdir
        cp 0x8F
        jr z, m_execcmd
        ld a, 5
        scf
        jp 0x1FF8
f_chdir:
        ld (0x6002), hl
        ld a, (0x6010)
        ld (0x6004), a
        ld a, (0x6000)
        or a
        jr nz, chdir_ok
        ld a, 0x17
        scf
        jp 0x1FF8
chdir_ok:
        or a                    ; carry clear
        jp 0x1FF8
m_execcmd:
        ld (0x6006), hl
        ld a, (0x6000)
        cp 2
        jr z, basic_error
        ld a, 0x42
        or a
        jp 0x1FF8
basic_error:
        ld a, 0x0B
        ld (0x5C3A), a
        ld sp, (0x5C3D)         ; the ROM's error exit: back to what ERR_SP holds
        jp 0x1FF8

        .org 0x1FF8
        ret
