# Captions: the text-box renderer, colours and the font engine (included by CMakeLists.txt).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

add_library(captions STATIC
  blend_color.cpp
  code_page.cpp
  font_engine.cpp
  text_box.cpp
)
target_include_directories(captions PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(captions PRIVATE PkgConfig::FREETYPE PkgConfig::FONTCONFIG Threads::Threads)

snapwatch_test(captions_test
  blend_color_test.cpp
  code_page_test.cpp
  font_engine_test.cpp
  text_box_test.cpp
  LIBS captions)

# Needs the Image object: linked against the whole library.
snapwatch_test(image_text_box_test image_text_box_test.cpp LIBS pixmill)

if(SNAPWATCH_FUZZ)
  # Coverage for the fuzzer in the code it explores.
  target_compile_options(captions PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(fuzz_caption fuzz/fuzz_caption.cpp)
  target_compile_options(fuzz_caption PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_caption PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_caption PRIVATE pixmill_objects)
endif()
