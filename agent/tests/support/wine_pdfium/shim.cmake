# qiv_wine_pdfium(<dir>): builds the Winelib engine shim into <dir>/so (with
# libpdfium.so beside it, for WINEDLLPATH) and the placeholder pdfium.dll, the
# file that must sit where a Windows program loads the engine, into
# <dir>/placeholder. Target: qiv_wine_pdfium.
set(QIV_WINE_PDFIUM_SRC ${CMAKE_CURRENT_LIST_DIR})
function(qiv_wine_pdfium dir)
  find_program(QIV_WINEGCC winegcc PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
  find_program(QIV_WINEBUILD winebuild PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
  set(src ${QIV_WINE_PDFIUM_SRC})
  add_custom_command(
    OUTPUT ${dir}/so/pdfium.dll.so ${dir}/so/libpdfium.so ${dir}/placeholder/pdfium.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/so ${dir}/placeholder
    COMMAND ${QIV_WINEGCC} -m64 -shared -fvisibility=hidden -O2 -Wall -Wextra -o ${dir}/so/pdfium.dll
            ${src}/pdfium.spec ${src}/pdfium_shim.c -ldl -lpthread
    COMMAND ${QIV_WINEBUILD} -m64 --dll --fake-module -E ${src}/pdfium.spec -F pdfium.dll
            -o ${dir}/placeholder/pdfium.dll
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QIV_ENGINE_LIB} ${dir}/so/libpdfium.so
    DEPENDS ${src}/pdfium.spec ${src}/pdfium_shim.c ${QIV_ENGINE_LIB}
    VERBATIM)
  add_custom_target(qiv_wine_pdfium ALL
    DEPENDS ${dir}/so/pdfium.dll.so ${dir}/so/libpdfium.so ${dir}/placeholder/pdfium.dll)
endfunction()
