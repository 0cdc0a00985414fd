# Cross build of the Windows DLL with MinGW-w64 (i686). The -posix compilers:
# the -win32 threading model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_qvlnk_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${_qvlnk_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qvlnk_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_qvlnk_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_qvlnk_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib linked in, not zlib1.dll beside the DLL.
set(ZLIB_USE_STATIC_LIBS ON)
# The DLL and programs import only system DLLs (no libgcc, libstdc++ or
# libwinpthread DLL beside them).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
