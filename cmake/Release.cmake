# The release: version resources of the Windows binaries, what `cmake --install` puts where, and
# the package cpack makes of it (a ZIP of the DLLs for Windows, a .tar.gz of the install for Linux).
include(GNUInstallDirs)

set(ULVANE_COPYRIGHT "Copyright (C) 2027 the Ulvane plug-ins authors")
set(ULVANE_PRODUCT_NAME_EN "Ulvane plug-ins")
set(ULVANE_PRODUCT_NAME_JA "Ulvane プラグイン")

# ulvane_version_resource(<target> <file type> <English description> <Japanese description>):
# a VERSIONINFO resource linked into the Windows binary of <target>.
function(ulvane_version_resource target resource_file_type resource_description_en
         resource_description_ja)
  set(resource_name ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(resource_file_name ${target}.exe)
  else()
    set(resource_file_name ${target}.dll)
  endif()
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/platform/win32/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

find_program(ULVANE_ICONV iconv)
if(NOT ULVANE_ICONV)
  message(FATAL_ERROR "iconv not found: apt-get install libc-bin")
endif()
# ulvane_windows_text(<source> <output name> <encoding>): <source> as a Windows text file (CR LF,
# in <encoding>) in the build's release folder, remade when <source> changes.
set(release_text_dir ${CMAKE_BINARY_DIR}/release-texts)
set(release_texts)
function(ulvane_windows_text source name encoding)
  set(output ${release_text_dir}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${source} -DOUTPUT=${output}
            -DENCODING=${encoding} -DICONV=${ULVANE_ICONV} -P ${CMAKE_SOURCE_DIR}/cmake/WindowsText.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_SOURCE_DIR}/cmake/WindowsText.cmake
    COMMENT "Writing ${name} (${encoding}, CR LF)"
    VERBATIM)
  set(release_texts ${release_texts} ${output} PARENT_SCOPE)
endfunction()

# The Japanese guide is built on every platform, so that a character without a Shift-JIS form
# fails the build where the guide is written, not only where it is packaged.
ulvane_windows_text(docs/README-ja.md README-ja.txt CP932)
if(WIN32)
  ulvane_windows_text(README.md README.txt UTF-8-BOM)
  ulvane_windows_text(LICENSE LICENSE.txt UTF-8)
endif()
add_custom_target(release_texts ALL DEPENDS ${release_texts})

if(WIN32)
  ulvane_version_resource(reshaper VFT_DLL "Text conversion plug-in" "テキスト変換プラグイン")
  ulvane_version_resource(RW_MIRL VFT_DLL "MIRL data import plug-in" "MIRL データ読み込みプラグイン")
  ulvane_version_resource(RW_Lumeto VFT_DLL "Lumeto data import and export plug-in"
                          "Lumeto データ読み書きプラグイン")
  ulvane_version_resource(ulvane VFT_APP "Runs the Ulvane plug-ins from the command line"
                          "Ulvane プラグインをコマンドラインから動かすプログラム")
  # Everything side by side at the top of the ZIP: the DLLs go into the host's plug-in folder.
  install(TARGETS reshaper RW_MIRL RW_Lumeto LIBRARY DESTINATION .)
  install(TARGETS ulvane RUNTIME DESTINATION .)
  install(FILES ${release_texts} DESTINATION .)
else()
  # ulvane looks for the plug-ins in lib/ulvane beside its bin folder.
  install(TARGETS ulvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS reshaper RW_MIRL RW_Lumeto LIBRARY DESTINATION lib/ulvane)
  configure_file(docs/ulvane.1.in ${CMAKE_BINARY_DIR}/release-texts/ulvane.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/release-texts/ulvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME ulvane-plugins)
set(CPACK_PACKAGE_VENDOR "the Ulvane plug-ins authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Text conversion and data-exchange plug-ins for Ulvane")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# No source packages: the repository is the source, and a build folder may sit inside it.
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} system)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${system})
endif()
include(CPack)

# The packages' own test, in the native build (it needs the Windows cross build for the ZIP).
if(ULVANE_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT ULVANE_SANITIZE)
  add_subdirectory(tests/release)
endif()
