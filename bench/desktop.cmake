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

# The desktop's CPU time while idle on the Engine page (its animation) and
# on Settings, with a real `ardvex serve` in a private HOME. Run
#   xvfb-run -a -s '-screen 0 1400x1000x24' build/bin/compare_desktop_idle_cpu
if(TARGET lumeri_desktop_core)
  add_executable(compare_desktop_idle_cpu compare_desktop_idle_cpu.cpp)
  target_compile_options(compare_desktop_idle_cpu PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(compare_desktop_idle_cpu PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,lumeri_desktop_core>" Qt6::Svg ardvex_dep_vendor)
  lumeri_desktop_version(compare_desktop_idle_cpu "${LUMERI_DESKTOP_VERSION}")
  add_dependencies(compare_desktop_idle_cpu ardvex)
endif()

# Opening a stored chat of 4,000 messages from the history panel: the
# longest block of the UI thread and the memory it keeps. Run
#   QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 build/bin/compare_desktop_long_history
if(TARGET lumeri_desktop_core)
  add_executable(compare_desktop_long_history compare_desktop_long_history.cpp)
  target_compile_options(compare_desktop_long_history PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(compare_desktop_long_history PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,lumeri_desktop_core>" Qt6::Svg)
  lumeri_desktop_version(compare_desktop_long_history "${LUMERI_DESKTOP_VERSION}")
endif()
