# GLFW, Dear ImGui (with its GLFW and OpenGL 3 backends) and OpenGL as one
# target, Qiv::Gui. Config packages and plain header/library lookups only, so
# it works on systems without pkg-config files; set GLFW_ROOT or IMGUI_ROOT to
# point at a private build.
include(FindPackageHandleStandardArgs)

find_package(OpenGL QUIET)
find_package(glfw3 3.3 CONFIG QUIET)

if(TARGET glfw)
  set(QIV_GLFW_TARGET glfw)
else()
  find_path(GLFW_INCLUDE_DIR GLFW/glfw3.h HINTS ${GLFW_ROOT} PATH_SUFFIXES include)
  find_library(GLFW_LIBRARY NAMES glfw glfw3 HINTS ${GLFW_ROOT} PATH_SUFFIXES lib)
endif()

find_path(IMGUI_INCLUDE_DIR imgui.h HINTS ${IMGUI_ROOT} PATH_SUFFIXES include/imgui imgui include)
find_library(IMGUI_LIBRARY NAMES imgui HINTS ${IMGUI_ROOT} PATH_SUFFIXES lib)
# Debian builds ImGui against a shared stb instead of its bundled copy.
find_library(STB_LIBRARY NAMES stb)

if(QIV_GLFW_TARGET)
  find_package_handle_standard_args(QivGui REQUIRED_VARS IMGUI_INCLUDE_DIR IMGUI_LIBRARY OPENGL_FOUND)
else()
  find_package_handle_standard_args(QivGui
    REQUIRED_VARS IMGUI_INCLUDE_DIR IMGUI_LIBRARY GLFW_INCLUDE_DIR GLFW_LIBRARY OPENGL_FOUND)
endif()

if(QivGui_FOUND AND NOT TARGET Qiv::Gui)
  add_library(Qiv::Gui INTERFACE IMPORTED)
  target_include_directories(Qiv::Gui INTERFACE ${IMGUI_INCLUDE_DIR})
  target_link_libraries(Qiv::Gui INTERFACE ${IMGUI_LIBRARY} OpenGL::GL)
  if(STB_LIBRARY)
    target_link_libraries(Qiv::Gui INTERFACE ${STB_LIBRARY})
  endif()
  if(WIN32)
    # ImGui's default input-method hooks on Windows (some compilers leave them out).
    target_link_libraries(Qiv::Gui INTERFACE imm32)
  endif()
  if(QIV_GLFW_TARGET)
    target_link_libraries(Qiv::Gui INTERFACE ${QIV_GLFW_TARGET})
  else()
    target_include_directories(Qiv::Gui INTERFACE ${GLFW_INCLUDE_DIR})
    target_link_libraries(Qiv::Gui INTERFACE ${GLFW_LIBRARY})
  endif()
endif()
mark_as_advanced(GLFW_INCLUDE_DIR GLFW_LIBRARY IMGUI_INCLUDE_DIR IMGUI_LIBRARY STB_LIBRARY)
