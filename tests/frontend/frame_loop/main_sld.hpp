#pragma once
// A one-line SLD for frame-loop tests: main.asm line 12 at 0x8000.

namespace frontend::frame_loop {

inline constexpr const char* kMainSld =
    "|SLD.data.version|1\n"
    "main.asm|1||0|-1|-1|Z|pages.size:8192,pages.count:224,slots.count:8,"
    "slots.adr:0,8192,16384,24576,32768,40960,49152,57344\n"
    "main.asm|12||0|-1|32768|T|\n";

}  // namespace frontend::frame_loop
