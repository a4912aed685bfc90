# quorlan::wx: the wxWidgets GTK 3 libraries the desktop modules link (with the
# GL canvas).
if(NOT TARGET quorlan::wx)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS gl core base)
  add_library(quorlan_wx INTERFACE)
  target_include_directories(quorlan_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(quorlan_wx INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(quorlan_wx INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(quorlan_wx INTERFACE ${wxWidgets_LIBRARIES})
  add_library(quorlan::wx ALIAS quorlan_wx)
endif()

# quorlan::wx_stc: the above with the styled text control.
if(NOT TARGET quorlan::wx_stc)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS stc core base)
  add_library(quorlan_wx_stc INTERFACE)
  target_link_libraries(quorlan_wx_stc INTERFACE quorlan::wx ${wxWidgets_LIBRARIES})
  add_library(quorlan::wx_stc ALIAS quorlan_wx_stc)
endif()
