# The Windows build's additions to the targets defined above.

# The port list and the adapters' names come from the registry and the setup
# API; the arguments in UTF-16 from the shell's parser.
target_link_libraries(tolvane_core PUBLIC setupapi advapi32 shell32)

# tolvane-<version>-win64.zip: the Windows programs with the README, in one
# folder; no runtime DLLs are needed beside them (linked statically).
set(win_package_name tolvane-${PROJECT_VERSION}-win64)
set(win_package_dir ${CMAKE_BINARY_DIR}/package/${win_package_name})
set(win_programs)
foreach(program tolvane-win32 tolvane-bench-win32 tolvane-cli)
    if(TARGET ${program})
        list(APPEND win_programs ${program})
    endif()
endforeach()
set(win_copy_files)
foreach(program ${win_programs})
    list(APPEND win_copy_files $<TARGET_FILE:${program}>)
endforeach()
foreach(doc README.md LICENSE LICENSE.txt COPYING)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${doc})
        list(APPEND win_copy_files ${CMAKE_SOURCE_DIR}/${doc})
    endif()
endforeach()
add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${win_package_dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${win_package_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${win_copy_files} ${win_package_dir}
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
            ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${win_package_name}.zip --format=zip
            ${win_package_name}
    DEPENDS ${win_programs}
    COMMENT "Packing ${win_package_name}.zip: ${win_programs}"
    VERBATIM)
