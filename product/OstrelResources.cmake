# The program's compiled-in resources:
#  :/images/...                      the icons and pictures (resources/images, listed in images.qrc)
#  :/translations/ostrel_<lang>.qm   the program's catalogues, made by lrelease from every .ts file
#                                    in resources/translations (ru and pt hold the same texts;
#                                    de, fr, en and es are empty)
#  :/translations/qt_<lang>.qm       Qt's own catalogues, taken from the system's Qt translations
#  :/translations/report_to_html_<lang>.xsl  the report stylesheets (resources/xsl, in xsl.qrc)
set(res ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(gen ${CMAKE_CURRENT_BINARY_DIR}/translations)
file(MAKE_DIRECTORY ${gen})

get_target_property(OSTREL_LRELEASE Qt5::lrelease IMPORTED_LOCATION)
get_target_property(OSTREL_LCONVERT Qt5::lconvert IMPORTED_LOCATION)
file(GLOB OSTREL_TS_FILES CONFIGURE_DEPENDS ${res}/translations/*.ts)

set(qm_files)
foreach(lang ru pt)
  add_custom_command(OUTPUT ${gen}/ostrel_${lang}.qm
    COMMAND ${OSTREL_LRELEASE} -silent ${OSTREL_TS_FILES} -qm ${gen}/ostrel_${lang}.qm
    DEPENDS ${OSTREL_TS_FILES} VERBATIM)
  list(APPEND qm_files ${gen}/ostrel_${lang}.qm)
endforeach()
foreach(lang de fr en es)
  add_custom_command(OUTPUT ${gen}/ostrel_${lang}.qm
    COMMAND ${OSTREL_LRELEASE} -silent ${res}/translations/empty/ostrel_empty.ts -qm ${gen}/ostrel_${lang}.qm
    DEPENDS ${res}/translations/empty/ostrel_empty.ts VERBATIM)
  list(APPEND qm_files ${gen}/ostrel_${lang}.qm)
endforeach()

# Qt's catalogues: the base module's texts (buttons of message boxes and standard dialogs).
set(qt_translations_dir /usr/share/qt5/translations)
foreach(pair ru:ru pt:pt_BR de:de fr:fr es:es)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 lang)
  list(GET pair 1 src)
  add_custom_command(OUTPUT ${gen}/qt_${lang}.qm
    COMMAND ${OSTREL_LCONVERT} -o ${gen}/qt_${lang}.qm ${qt_translations_dir}/qtbase_${src}.qm
    DEPENDS ${qt_translations_dir}/qtbase_${src}.qm VERBATIM)
  list(APPEND qm_files ${gen}/qt_${lang}.qm)
endforeach()

set(qrc_entries "")
foreach(qm IN LISTS qm_files)
  get_filename_component(name ${qm} NAME)
  string(APPEND qrc_entries "    <file>${name}</file>\n")
endforeach()
file(WRITE ${gen}/translations.qrc.in
  "<RCC>\n  <qresource prefix=\"/translations\">\n${qrc_entries}  </qresource>\n</RCC>\n")
configure_file(${gen}/translations.qrc.in ${gen}/translations.qrc COPYONLY)
set_source_files_properties(${qm_files} PROPERTIES GENERATED TRUE)

file(GLOB OSTREL_QRC_FILES CONFIGURE_DEPENDS ${res}/*.qrc)
qt5_add_resources(OSTREL_RCC_SOURCES ${gen}/translations.qrc ${OSTREL_QRC_FILES})
add_library(ostrel_resources OBJECT ${OSTREL_RCC_SOURCES})
