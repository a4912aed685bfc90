# quorlan::imgui: Dear ImGui (libimgui-dev), which lays out and draws the overlay.
if(NOT TARGET quorlan::imgui)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(quorlan_imgui INTERFACE)
  target_link_libraries(quorlan_imgui INTERFACE PkgConfig::IMGUI)
  add_library(quorlan::imgui ALIAS quorlan_imgui)
endif()
