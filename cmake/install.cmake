# The program's installation and its Debian package.

include(GNUInstallDirs)
install(TARGETS corvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES res/corvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY res/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# The manual page and the metainfo name the project's version.
set(_corvel_docs ${CORVEL_GENERATED_ROOT}/res)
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
# The user's README with its pictures and the example sites; the documents
# for maintainers (HACKING.md, docs/*.md) stay in the source tree.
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
