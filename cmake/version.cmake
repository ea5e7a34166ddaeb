# res/version.json, read once: the version for project(), the strings the
# program shows, and the fields of corvel.exe's version resource.

set(_json_file ${CMAKE_CURRENT_LIST_DIR}/../res/version.json)
file(READ ${_json_file} _json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_json_file})

# The version has one home, the file version; the product version must be
# the same.
set(CORVEL_VERSION "")
foreach(_i RANGE 3)
  string(JSON _n GET "${_json}" fileVersion ${_i})
  string(JSON _p GET "${_json}" productVersion ${_i})
  if(NOT _n EQUAL _p)
    message(FATAL_ERROR "res/version.json: productVersion differs from fileVersion")
  endif()
  list(APPEND CORVEL_VERSION ${_n})
endforeach()
# "1, 0, 0, 1" for the resource script.
string(REPLACE ";" "," CORVEL_RC_FILE_VERSION "${CORVEL_VERSION}")
set(CORVEL_RC_PRODUCT_VERSION "${CORVEL_RC_FILE_VERSION}")
string(REPLACE ";" "." CORVEL_VERSION "${CORVEL_VERSION}")

# The version strings say the same as the numbers, as Windows shows both;
# the program shows the product version and the description.
string(JSON _values GET "${_json}" stringBlocks 0 values)
string(JSON _count LENGTH "${_values}")
math(EXPR _last "${_count} - 1")
set(CORVEL_RC_VALUES "")
foreach(_i RANGE ${_last})
  string(JSON _key GET "${_values}" ${_i} 0)
  string(JSON _value GET "${_values}" ${_i} 1)
  if(_key MATCHES "^(File|Product)Version$" AND NOT _value STREQUAL CORVEL_VERSION)
    message(FATAL_ERROR "res/version.json: ${_key} \"${_value}\" is not ${CORVEL_VERSION}")
  elseif(_key STREQUAL "ProductVersion")
    set(CORVEL_PRODUCT_VERSION "${_value}")
  elseif(_key STREQUAL "FileDescription")
    set(CORVEL_FILE_DESCRIPTION "${_value}")
  endif()
  string(APPEND CORVEL_RC_VALUES "      VALUE \"${_key}\", \"${_value}\"\n")
endforeach()

foreach(_field fileFlagsMask fileFlags fileOS fileType fileSubtype resourceId)
  string(JSON _value GET "${_json}" ${_field})
  string(TOUPPER "${_field}" _upper)
  set(CORVEL_RC_${_upper} "${_value}")
endforeach()
string(JSON CORVEL_RC_STRING_BLOCK GET "${_json}" stringBlocks 0 block)
string(JSON _language GET "${_json}" translation 0 0)
string(JSON _codepage GET "${_json}" translation 0 1)
set(CORVEL_RC_TRANSLATION "${_language}, ${_codepage}")
