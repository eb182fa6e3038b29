# Run by CPack on the installed files before it packages them: directories
# rwxr-xr-x, as packages have them, whatever the umask of the one who builds
# (install() gives the files their modes, but leaves the directories it makes
# to the umask).
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
