# cmake --install: the library (libatlastext.a, and libatlastext_sdl.a with
# ren_init when SDL2 was found), its public headers, the shader sources the
# program reads, a CMake package (find_package(atlastext) gives the targets
# atlastext::atlastext and atlastext::sdl) and atlastext.pc and
# atlastext-sdl.pc for pkg-config. With relative install directories every
# path in the package files is relative to where they are installed, so any
# prefix given at install time works; an absolute directory (GNUInstallDirs
# allows one) is used as given, and the package then names the configured
# prefix, as CMake's own export does.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ATLASTEXT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/atlastext)
set(ATLASTEXT_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/atlastext)
# The package files are made here, out of the places find_package and
# pkg-config look in: the build tree itself is no package.
set(ATLASTEXT_PACKAGE_FILES ${PROJECT_BINARY_DIR}/install-files)

# The installed archives show only their public entry points: their
# internal names (stb_truetype's among them) are made local, so that a
# program with names of its own such as those links beside them. The core
# also keeps ren_init_window, through which atlastext_sdl's ren_init starts.
find_program(ATLASTEXT_CXXFILT c++filt REQUIRED)
function(atlastext_install_archive target export)
	install(TARGETS ${target} EXPORT ${export} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
	install(CODE "
		set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
		if(NOT IS_ABSOLUTE \"\${libdir}\")
			set(libdir \"\${CMAKE_INSTALL_PREFIX}/\${libdir}\")
		endif()
		execute_process(COMMAND ${CMAKE_COMMAND} -E env AR=${CMAKE_AR} LD=${CMAKE_LINKER} NM=${CMAKE_NM}
				OBJCOPY=${CMAKE_OBJCOPY} CXXFILT=${ATLASTEXT_CXXFILT}
				${PROJECT_SOURCE_DIR}/cmake/localize-archive
				\"\$ENV{DESTDIR}\${libdir}/$<TARGET_FILE_NAME:${target}>\" ${ARGN}
			RESULT_VARIABLE status)
		if(status)
			message(FATAL_ERROR \"localize-archive failed on $<TARGET_FILE_NAME:${target}>\")
		endif()")
	install(EXPORT ${export} NAMESPACE atlastext:: DESTINATION ${ATLASTEXT_CMAKE_DIR})
endfunction()
# The public names are the functions the header declares, read from it so
# that a function added there is never left local; a change to the header
# configures again.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
	${PROJECT_SOURCE_DIR}/include/atlastext/atlastext.h)
file(STRINGS ${PROJECT_SOURCE_DIR}/include/atlastext/atlastext.h declarations REGEX "^[a-z].*[ *]ren_[a-z_]+\\(")
set(public ren_err_msg ren_init_window)
foreach(line IN LISTS declarations)
	string(REGEX MATCH "ren_[a-z_]+\\(" name "${line}")
	string(REPLACE "(" "" name "${name}")
	if(NOT name STREQUAL "ren_init")
		list(APPEND public ${name})
	endif()
endforeach()
atlastext_install_archive(atlastext_core atlastextTargets ${public})
if(TARGET atlastext_sdl)
	atlastext_install_archive(atlastext_sdl atlastextSdlTargets ren_init)
endif()

install(FILES include/atlastext/atlastext.h include/atlastext/atlastext.hpp include/atlastext/version.hpp
	${PROJECT_BINARY_DIR}/include/atlastext/version.h
	DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/atlastext)
install(FILES data/font_vertshader.glsl data/font_fragshader.glsl DESTINATION ${ATLASTEXT_SHARE_DIR})
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_package_config_file(cmake/atlastextConfig.cmake.in
	${ATLASTEXT_PACKAGE_FILES}/atlastextConfig.cmake
	INSTALL_DESTINATION ${ATLASTEXT_CMAKE_DIR}
	PATH_VARS ATLASTEXT_SHARE_DIR)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${ATLASTEXT_PACKAGE_FILES}/atlastextConfigVersion.cmake
	COMPATIBILITY SameMinorVersion)
install(FILES ${ATLASTEXT_PACKAGE_FILES}/atlastextConfig.cmake
	${ATLASTEXT_PACKAGE_FILES}/atlastextConfigVersion.cmake
	DESTINATION ${ATLASTEXT_CMAKE_DIR})

# The .pc files find their prefix from their own directory, when the
# library's directory is one under the prefix.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
	set(ATLASTEXT_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
	set(ATLASTEXT_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
	file(RELATIVE_PATH to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
	string(REGEX REPLACE "/$" "" to_prefix ${to_prefix})
	set(ATLASTEXT_PC_PREFIX "\${pcfiledir}/${to_prefix}")
	set(ATLASTEXT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
foreach(dir INCLUDEDIR DATADIR)
	if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
		set(ATLASTEXT_PC_${dir} ${CMAKE_INSTALL_${dir}})
	else()
		set(ATLASTEXT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
	endif()
endforeach()
# A program linked as C takes the C++ runtime from Libs, as from the CMake
# target's link interface.
list(TRANSFORM ATLASTEXT_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE ATLASTEXT_PC_CXX_RUNTIME)
list(JOIN ATLASTEXT_PC_CXX_RUNTIME " " ATLASTEXT_PC_CXX_RUNTIME)
set(pc_files atlastext)
if(TARGET atlastext_sdl)
	list(APPEND pc_files atlastext-sdl)
endif()
foreach(pc ${pc_files})
	configure_file(cmake/${pc}.pc.in ${ATLASTEXT_PACKAGE_FILES}/${pc}.pc @ONLY)
	install(FILES ${ATLASTEXT_PACKAGE_FILES}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
