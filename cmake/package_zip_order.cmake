# Run by CPack once it has made the .zip: the archive is made again with its
# members in the order of their names. CPack adds the staged files in the
# order the file system lists them, which is not the same on two machines
# (ext4 lists a directory in the order of its names' hashes, seeded anew for
# each file system). Only files are named: the folders they are in need no
# members of their own. The times are SOURCE_DATE_EPOCH's, in UTC, from
# CPack's environment.
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${top} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT members)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
    file(REMOVE ${archive})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip -- ${members}
        WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
