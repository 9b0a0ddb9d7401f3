# The EXIF reader: included by this folder's CMakeLists.txt.
add_library(pixmill_exif STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exif_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exif_tag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exif_tables.cpp
)
target_include_directories(pixmill_exif PUBLIC ${PROJECT_SOURCE_DIR})

snapwatch_test(exif_data_test ${CMAKE_CURRENT_LIST_DIR}/exif_data_test.cpp LIBS pixmill_exif)
target_compile_definitions(exif_data_test PRIVATE
  EXIF_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata")

# GetExif and DumpExif of the Image object (the library's hooks live in image_exif.cpp).
if(TARGET pixmill)
  snapwatch_test(image_exif_test ${CMAKE_CURRENT_LIST_DIR}/image_exif_test.cpp LIBS pixmill JPEG::JPEG)
endif()
