# corvel-windows.zip: the program and its README.txt, with CR LF line ends
# for Notepad, and the example sites (CR LF already).
file(GLOB _corvel_examples ${PROJECT_SOURCE_DIR}/examples/site/*
     ${PROJECT_SOURCE_DIR}/examples/site-utf8/*)
file(READ ${PROJECT_SOURCE_DIR}/res/README-windows.txt _corvel_readme)
string(REPLACE "\n" "\r\n" _corvel_readme "${_corvel_readme}")
file(WRITE ${CORVEL_GENERATED_ROOT}/res/README.txt "${_corvel_readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/res/README-windows.txt)
set(CORVEL_ZIP ${CMAKE_BINARY_DIR}/corvel-${PROJECT_VERSION}-windows.zip)
add_custom_command(
  OUTPUT ${CORVEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CORVEL_ZIP}
  COMMAND zip -j -X -q ${CORVEL_ZIP} $<TARGET_FILE:corvel> ${CORVEL_GENERATED_ROOT}/res/README.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_SOURCE_DIR}
          zip -r -X -q ${CORVEL_ZIP} examples/site examples/site-utf8 -x "*/.*"
  DEPENDS corvel ${CORVEL_GENERATED_ROOT}/res/README.txt ${_corvel_examples}
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${CORVEL_ZIP})
