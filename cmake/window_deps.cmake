# The simulator's --window view (SDL2). Optional: without SDL2's headers the
# simulator builds as before and --window explains that it is missing. Only
# the headers are used at build time; the library is opened when a window is
# asked for, so windowless runs do not pay for loading it.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(SDL2 QUIET sdl2)
endif()
if(SDL2_FOUND)
  target_include_directories(kestrel_host PRIVATE ${SDL2_INCLUDE_DIRS})
  target_compile_options(kestrel_host PRIVATE ${SDL2_CFLAGS_OTHER})
  target_link_libraries(kestrel_host PUBLIC ${CMAKE_DL_LIBS})
  target_compile_definitions(kestrel_host PRIVATE KESTREL_HAVE_SDL2=1)
endif()
