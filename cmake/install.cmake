# cmake --install: the library, its public headers, the shader sources it
# reads, a CMake package (find_package(atlastext) gives the target
# atlastext::atlastext) and atlastext.pc for pkg-config. Every path in the
# package files is relative to where they are installed, so any prefix
# given at install time works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ATLASTEXT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/atlastext)
set(ATLASTEXT_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/atlastext)

install(TARGETS atlastext_core EXPORT atlastextTargets
	ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The installed archive shows only the public entry points: its internal
# names (stb_truetype's among them) are made local, so that a program with
# names of its own such as those links beside it.
find_program(ATLASTEXT_CXXFILT c++filt REQUIRED)
install(CODE "
	execute_process(COMMAND ${CMAKE_COMMAND} -E env AR=${CMAKE_AR} LD=${CMAKE_LINKER} NM=${CMAKE_NM}
			OBJCOPY=${CMAKE_OBJCOPY} CXXFILT=${ATLASTEXT_CXXFILT}
			${PROJECT_SOURCE_DIR}/cmake/localize-archive
			\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:atlastext_core>\"
		RESULT_VARIABLE status)
	if(status)
		message(FATAL_ERROR \"localize-archive failed\")
	endif()")
install(FILES include/atlastext/atlastext.hpp ${PROJECT_BINARY_DIR}/include/atlastext/version.hpp
	DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/atlastext)
install(FILES data/font_vertshader.glsl data/font_fragshader.glsl DESTINATION ${ATLASTEXT_SHARE_DIR})
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT atlastextTargets NAMESPACE atlastext:: DESTINATION ${ATLASTEXT_CMAKE_DIR})
configure_package_config_file(cmake/atlastextConfig.cmake.in
	${PROJECT_BINARY_DIR}/atlastextConfig.cmake
	INSTALL_DESTINATION ${ATLASTEXT_CMAKE_DIR}
	PATH_VARS ATLASTEXT_SHARE_DIR)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/atlastextConfigVersion.cmake
	COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/atlastextConfig.cmake ${PROJECT_BINARY_DIR}/atlastextConfigVersion.cmake
	DESTINATION ${ATLASTEXT_CMAKE_DIR})

# The .pc file finds its prefix from its own directory.
file(RELATIVE_PATH ATLASTEXT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ATLASTEXT_PC_TO_PREFIX ${ATLASTEXT_PC_TO_PREFIX})
configure_file(cmake/atlastext.pc.in ${PROJECT_BINARY_DIR}/atlastext.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/atlastext.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
