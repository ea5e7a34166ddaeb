# The Qt platform layer, the dialogs, the resources and the program, with
# its installation and Debian package.

find_package(Qt6 REQUIRED COMPONENTS Widgets)

# Version information and module definition as data; the project version
# must agree with them (tests/ui checks).
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/res/module.json _corvel_module_json)
string(JSON CORVEL_MODULE_NAME GET "${_corvel_module_json}" name)
string(JSON CORVEL_MODULE_DESCRIPTION GET "${_corvel_module_json}" description)
configure_file(res/version_info.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/res/version_info.h @ONLY)

# The Qt side of the platform. Only this library includes Qt.
add_library(corvel_platform_qt STATIC
  ${CORVEL_PLATFORM_SHARED_SOURCES}
  platform/qt/qt_text.cpp
  platform/qt/dialog.cpp
  platform/qt/dialog_window.cpp
  platform/qt/qt_browse_folder.cpp
  platform/qt/qt_message_box.cpp
  platform/qt/qt_startup.cpp
  platform/qt/qt_window.cpp
  platform/qt/win_app.cpp
  platform/qt/wnd.cpp)
target_include_directories(corvel_platform_qt PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(corvel_platform_qt PUBLIC corvel_platform_core Qt6::Widgets
                      PRIVATE corvel_hardening)
set_target_properties(corvel_platform_qt PROPERTIES AUTOMOC ON)
set_source_files_properties(res/corvel.ico PROPERTIES QT_RESOURCE_ALIAS 2)
qt_add_resources(corvel_platform_qt corvel_icons PREFIX /icon FILES res/corvel.ico)
# The windows' own icon, in the hicolor sizes.
set(_window_icons)
foreach(size 16 24 32 48 64 128 256)
  set(_icon res/icons/hicolor/${size}x${size}/apps/corvel.png)
  set_source_files_properties(${_icon} PROPERTIES QT_RESOURCE_ALIAS ${size}.png)
  list(APPEND _window_icons ${_icon})
endforeach()
qt_add_resources(corvel_platform_qt corvel_window_icons PREFIX /icon/window FILES ${_window_icons})

# The dialogs and the application class, against the platform only.
add_library(corvel_ui STATIC
  ui/about_dlg.cpp
  ui/update_dlg.cpp
  ui/new_site.cpp
  ui/updater_app.cpp)
target_link_libraries(corvel_ui PUBLIC corvel_platform_qt corvel_engine PRIVATE corvel_hardening)

add_executable(corvel platform/qt/app_main.cpp ui/the_app.cpp)
target_link_libraries(corvel PRIVATE corvel_ui corvel_hardening)
# The program's file lives at the top of the build tree, where make run and
# the tests look for it.
set_target_properties(corvel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

include(GNUInstallDirs)
install(TARGETS corvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES res/corvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY res/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The manual page and the metainfo name the project's version.
set(_corvel_docs ${CMAKE_CURRENT_BINARY_DIR}/generated/res)
configure_file(res/corvel.1.in ${_corvel_docs}/corvel.1 @ONLY)
configure_file(res/corvel.metainfo.xml.in ${_corvel_docs}/corvel.metainfo.xml @ONLY)
configure_file(res/changelog ${_corvel_docs}/changelog COPYONLY)
install(FILES ${_corvel_docs}/corvel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME example.tamberlo.corvel.metainfo.xml)
# The manual page and the changelog go compressed, as Debian keeps them.
set(_corvel_gz ${CMAKE_BINARY_DIR}/gz)
foreach(_doc corvel.1 changelog)
  add_custom_command(OUTPUT ${_corvel_gz}/${_doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_corvel_gz}
    COMMAND gzip -9nc ${_corvel_docs}/${_doc} > ${_corvel_gz}/${_doc}.gz
    DEPENDS ${_corvel_docs}/${_doc} VERBATIM)
endforeach()
add_custom_target(corvel_docs ALL DEPENDS ${_corvel_gz}/corvel.1.gz ${_corvel_gz}/changelog.gz)
install(FILES ${_corvel_gz}/corvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES res/copyright ${_corvel_gz}/changelog.gz README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/form.png docs/form-wine.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY examples/site examples/site-utf8 DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN .gitattributes EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add a news entry to the top of a web site's news page")
# CPack puts the summary in front and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "corvel keeps the news page of a small, hand-kept web site up to date. Type
a headline and the news text into one form and press Update: the page is
rebuilt from its fixed head, the new entry and every earlier entry, newest
first.

The site's folder holds three small text files that say how an entry looks
and what the page holds around it. The page and its history are replaced
safely, so a failure, a full disk or a crash costs neither the page nor an
entry, and a failed update keeps the typed text.")
set(CPACK_PACKAGE_CONTACT "corvel team <corvel@tamberlo.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.tamberlo.example/")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without it the form cannot open on a Wayland-only desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
