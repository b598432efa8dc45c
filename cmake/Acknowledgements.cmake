# The acknowledgements the program shows, made from what the executable links.
#
# trovel_generate_acknowledgements(<target> <output>) walks the libraries <target> links, directly
# or through other targets and imported libraries, and writes <output>: the introduction, then
# for each group of linked libraries its section of resources/acknowledgements (its licence, and
# the libraries of the group it links), then the artwork. A linked library that belongs to no
# group, and is not the C and C++ runtime, stops the configuration: it needs its section first.

# Library name (the file name without ".so" and what follows) → group, first match wins; the
# groups in the order the document shows them.
set(TROVEL_ACKNOWLEDGED_LIBRARIES
  "^libQt6" qt
  "^libatspi$" atspi
  "^libdbus-1$" dbus
  "^lib(glib|gobject|gio|gmodule|gthread)-2\\.0$" glib
  "^libnettle$" nettle
  "^libX" x11
  "^lib(OpenGL|GLX|GL|EGL)$" opengl)
set(TROVEL_ACKNOWLEDGED_GROUPS qt atspi dbus glib nettle x11 opengl)
# The runtime every C++ program links, and the sanitizers' runtimes.
set(TROVEL_RUNTIME_LIBRARIES "^lib(c|m|dl|rt|pthread|stdc\\+\\+|gcc_s|atomic|asan|ubsan|tsan)$")

# The library name of a file: /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2 → libQt6Core.
function(_trovel_library_name file out)
  get_filename_component(name "${file}" NAME)
  string(REGEX REPLACE "\\.so(\\..*)?$" "" name "${name}")
  string(REGEX REPLACE "\\.a$" "" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The files an imported library target stands for.
function(_trovel_imported_files target out)
  set(files "")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(location ${target} IMPORTED_LOCATION)
    if(NOT location)
      get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
      if(configs)
        list(GET configs 0 config)
        get_target_property(location ${target} IMPORTED_LOCATION_${config})
      endif()
    endif()
    if(location)
      list(APPEND files "${location}")
    endif()
  endif()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The library names `target` links, through every target it links.
function(_trovel_linked_library_names target out)
  set(names "")
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      if(current MATCHES "^/.*\\.(so|a)(\\..*)?$")
        _trovel_library_name("${current}" name)
        list(APPEND names ${name})
      elseif(current MATCHES "^-l(.+)$")
        list(APPEND names lib${CMAKE_MATCH_1})
      elseif(current MATCHES "::")
        # An imported target defined where this one cannot see it (make it GLOBAL).
        message(FATAL_ERROR "The acknowledgements cannot look into ${current}, linked by ${target}: "
          "it is not visible here.")
      elseif(current MATCHES "^[A-Za-z0-9_+-]+$")
        list(APPEND names lib${current})
      endif()
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      _trovel_imported_files(${current} files)
      foreach(file ${files})
        _trovel_library_name("${file}" name)
        list(APPEND names ${name})
      endforeach()
    endif()
    trovel_direct_links(${current} links)
    list(APPEND pending ${links})
  endwhile()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(trovel_generate_acknowledgements target output)
  set(sections_dir "${PROJECT_SOURCE_DIR}/resources/acknowledgements")
  file(GLOB fragments "${sections_dir}/*.md")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fragments})

  _trovel_linked_library_names(${target} names)
  list(SORT names)
  foreach(group ${TROVEL_ACKNOWLEDGED_GROUPS})
    set(group_${group} "")
  endforeach()
  set(unacknowledged "")
  foreach(name ${names})
    if(name MATCHES "${TROVEL_RUNTIME_LIBRARIES}")
      continue()
    endif()
    set(found "")
    set(table ${TROVEL_ACKNOWLEDGED_LIBRARIES})
    while(table AND NOT found)
      list(POP_FRONT table pattern group)
      if(name MATCHES "${pattern}")
        set(found ${group})
      endif()
    endwhile()
    if(found)
      list(APPEND group_${found} ${name})
    else()
      list(APPEND unacknowledged ${name})
    endif()
  endforeach()
  if(unacknowledged)
    message(FATAL_ERROR "${target} links ${unacknowledged}, which the acknowledgements do not cover: "
      "add a section to resources/acknowledgements and a row to TROVEL_ACKNOWLEDGED_LIBRARIES "
      "(cmake/Acknowledgements.cmake).")
  endif()

  file(READ "${sections_dir}/intro.md" document)
  foreach(group ${TROVEL_ACKNOWLEDGED_GROUPS})
    if(NOT group_${group})
      continue()
    endif()
    file(READ "${sections_dir}/${group}.md" section)
    list(JOIN group_${group} "`, `" libraries)
    set(libraries "`${libraries}`")
    string(REPLACE "@LIBRARIES@" "${libraries}" section "${section}")
    if(group STREQUAL "qt")
      list(TRANSFORM group_qt REPLACE "^libQt6" "" OUTPUT_VARIABLE modules)
      list(POP_BACK modules last)
      if(modules)
        list(JOIN modules ", " modules)
        set(modules "${modules} and ${last}")
      else()
        set(modules "${last}")
      endif()
      string(REPLACE "@MODULES@" "${modules}" section "${section}")
    endif()
    string(APPEND document "${section}")
  endforeach()
  file(READ "${sections_dir}/artwork.md" artwork)
  string(APPEND document "${artwork}")
  # Copied only when it changed, so that an unchanged document rebuilds nothing.
  file(WRITE "${output}.new" "${document}")
  configure_file("${output}.new" "${output}" COPYONLY)
endfunction()
