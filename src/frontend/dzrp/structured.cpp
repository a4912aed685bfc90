#include "frontend/dzrp/structured.hpp"

namespace frontend::dzrp {

// Until the structured layer exists, every request gets its refusal.
std::string structured_reply(std::string_view, frame_loop::FrameLoop&) {
    return R"({"error":{"code":"unsupported","message":"structured requests are not supported by this build"},)"
           R"("id":null})";
}

}  // namespace frontend::dzrp
