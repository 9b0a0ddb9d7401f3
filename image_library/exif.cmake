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

if(SNAPWATCH_FUZZ)
  # Coverage for the fuzzer in the reader it explores.
  target_compile_options(pixmill_exif PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(fuzz_exif ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_exif.cpp)
  add_executable(fuzz_exif_dump ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_exif.cpp)
  target_compile_definitions(fuzz_exif_dump PRIVATE FUZZ_EXIF_DUMP)
  foreach(target fuzz_exif fuzz_exif_dump)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE pixmill_exif)
  endforeach()
endif()
