# The desktop's costs side by side (old path and new path in one run):
# a render pass on Settings, a label change inside a shadowed card, a theme
# switch with 4,000 extra styled rows. Run
#   QT_QPA_PLATFORM=offscreen build/bin/compare_desktop_render
if(TARGET lumeri_desktop_core)
  # Qt's imported targets are local to the folder that found them.
  find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)
  add_executable(compare_desktop_render compare_desktop_render.cpp)
  target_compile_options(compare_desktop_render PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(compare_desktop_render PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,lumeri_desktop_core>" Qt6::Svg)
  lumeri_desktop_version(compare_desktop_render "${LUMERI_DESKTOP_VERSION}")
endif()
