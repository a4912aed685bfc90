|SLD.data.version|1
game.asm|1||0|-1|-1|Z|pages.size:8192,pages.count:224,slots.count:8,slots.adr:0,8192,16384,24576,32768,40960,49152,57344
game.asm|4||0|-1|8|L|,SPRITES,,+equ
game.asm|6||0|-1|32768|L|,start,,+used
game.asm|7||0|-1|32768|T|
game.asm|8||0|-1|32771|T|
game.asm|8:5:22||0|-1|32771|K|!assert a==0x3b, a is loaded
game.asm|9||0|-1|32773|T|
game.asm|9||0|-1|32773|K|!watch sp < $7F00
player.asm|3||0|40|49152|L|player,init
player.asm|4||0|40|49152|T|
player.asm|5||0|40|49155|T|
player.asm|5||0|40|49155|K|!debug "player ready"
player.asm|8||0|41|49152|L|player,draw,loop
player.asm|8||0|41|49152|T|
player.asm|12||0|40|49168|L|,player_x,,+used
player.asm|14||0|-1|0|L|,,,
