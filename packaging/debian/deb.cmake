# The Debian package of the Linux program, built by CPack from this build tree's install rules:
#   cpack --config <build>/CPackConfig.cmake   ->   <build>/package/velmiro_1.0.0.1_amd64.deb
# Only the program, its desktop files, man page and docs have install rules, so only they go in.
include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)
find_program(DPKG dpkg REQUIRED)

set(deb_src ${CMAKE_CURRENT_LIST_DIR})
set(deb_bin ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(deb_doc ${CMAKE_INSTALL_DATADIR}/doc/velmiro)

# Debian wants the man page and the changelog compressed at the highest level, with no
# time stamp in the gzip header, so the package is the same from one build to the next.
foreach(pair "velmiro.1;velmiro.1.gz" "changelog;changelog.gz")
  list(GET pair 0 in)
  list(GET pair 1 out)
  add_custom_command(OUTPUT ${deb_bin}/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_bin}
    COMMAND ${GZIP} -9nc ${deb_src}/${in} > ${deb_bin}/${out}
    DEPENDS ${deb_src}/${in}
    VERBATIM)
endforeach()
add_custom_target(velmiro_deb_docs ALL DEPENDS ${deb_bin}/velmiro.1.gz ${deb_bin}/changelog.gz)

install(FILES ${deb_bin}/velmiro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${deb_src}/copyright ${deb_bin}/changelog.gz DESTINATION ${deb_doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmiro)
set(CPACK_PACKAGE_VENDOR "Velmiro")
set(CPACK_PACKAGE_CONTACT "Velmiro developers <maintainers@velmiro.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velmiro.org/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian's description: the synopsis, then the long text in lines of under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-player MIDI drum pad")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Two players strike a bass drum on a MIDI synthesizer: player A with three
buttons or the keys 1, 2 and 3, player B with three buttons or the keys
0, 9 and 8, each set striking with decreasing strength. Held keys strike
again every tenth of a second, and when both players strike at once the
drum sounds in the centre.

A built-in FluidSynth synthesizer plays through JACK, PulseAudio (also on
PipeWire) or ALSA, so the drum sounds without MIDI hardware; the system's
MIDI ports can be chosen instead.]])
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# The build tree's umask must not leak into the package: every directory is 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries the program loads by name (FluidSynth when the synthesizer is made, the sound
# servers' and MIDI libraries when their way is tried) are not in the linker's list that the
# package's dependencies are read from, so each is named here by the package that holds it on
# the building system (libasound2 on Debian 12, libasound2t64 on Debian 13).
function(velmiro_deb_package var soname library)
  get_filename_component(dir ${library} DIRECTORY)
  file(REAL_PATH ${dir} dir)
  foreach(path ${dir}/${soname} /usr${dir}/${soname})
    execute_process(COMMAND ${DPKG} -S ${path} OUTPUT_VARIABLE owner RESULT_VARIABLE failed
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND owner MATCHES "^([^:,]+)")
      set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no installed package holds ${soname} (beside ${library})")
endfunction()
set(deb_loaded)
foreach(pair "FLUIDSYNTH;fluidsynth" "ALSA;asound" "PULSE;pulse" "JACK;jack" "PIPEWIRE;pipewire-0.3"
             "RTMIDI;rtmidi")
  list(GET pair 0 key)
  list(GET pair 1 name)
  velmiro_deb_package(package ${VELMIRO_${key}_SONAME} ${VELMIRO_${name}_LIBRARY})
  string(APPEND deb_loaded ", ${package}")
endforeach()
# The built-in synthesizer is silent without a General MIDI font, and a drum pad that makes no
# sound is broken, not merely less useful: a hard dependency, the small font first.
# Qt's Wayland platform, so that a Wayland session gets a Wayland window (README: Wayland).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont | fluid-soundfont-gm${deb_loaded}, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(VELMIRO_DEB
    ${CPACK_PACKAGE_DIRECTORY}/velmiro_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb
    CACHE INTERNAL "The Debian package that cpack writes")
include(CPack)
