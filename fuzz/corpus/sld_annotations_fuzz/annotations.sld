|SLD.data.version|1
a.asm|1||0|-1|-1|Z|pages.size:16384,pages.count:8,slots.count:4,slots.adr:0,16384,32768,49152
a.asm|2||0|-1|32768|T|
a.asm|2||0|-1|32768|K|!assert a == 1, "done"
a.asm|3||0|-1|32768|K|!debug on_hit
a.asm|4||0|5|49443|K|!debug "hello"
a.asm|5||0|-1|49168|K|!watch sp < $7F00
a.asm|6||0|-1|49170|K|!assert
a.asm|7||0|200|0|K|!trace x
