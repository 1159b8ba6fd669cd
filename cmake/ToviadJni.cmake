# Where the JNI headers and the desktop JDK come from.
#
# The library itself needs only <jni.h> (and the <jni_md.h> beside it):
#   - Android: the NDK's sysroot carries them, and the compiler finds them
#     without any include path of ours;
#   - elsewhere: TOVIAD_JNI_INCLUDE_DIR when given (a plain include path; the
#     headers are architecture-neutral apart from jni_md.h, whose Linux form
#     fits every Linux target), else the include/ folder of a desktop JDK.
#
# A desktop JDK (javac, java, libjvm) is looked up only when something that
# needs it is built: the Java half, the JVM test suites, the benchmarks or
# the fuzz targets (toviad_find_jdk). The JDK is a tool of the build host,
# so its files are searched outside any target sysroot that a toolchain
# file confines the searches to.
#
# Results: JNI_INCLUDE_DIRS (empty on Android); after toviad_find_jdk also
# TOVIAD_JAVA_HOME, JAVA_JVM_LIBRARY, TOVIAD_JAVA_EXECUTABLE and
# Java_JAVAC_EXECUTABLE.

include(CheckIncludeFileCXX)

set(TOVIAD_JNI_INCLUDE_DIR "" CACHE PATH
    "Folder holding jni.h (and jni_md.h, or a subfolder with it); empty: the JDK's or, on Android, the sysroot's")

# TOVIAD_JAVA_HOME from javac (the JDK that javac belongs to: a headless JDK
# has no AWT, so FindJNI is not used).
macro(_toviad_java_home_from_javac javac)
  get_filename_component(_javac_real ${javac} REALPATH)
  get_filename_component(_javac_bin ${_javac_real} DIRECTORY)
  get_filename_component(TOVIAD_JAVA_HOME ${_javac_bin} DIRECTORY)
endmacro()

# JNI_INCLUDE_DIRS from a folder holding jni.h.
function(_toviad_jni_dirs_from include_dir)
  find_path(JNI_INCLUDE_DIR jni.h PATHS ${include_dir}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT JNI_INCLUDE_DIR)
    message(FATAL_ERROR "No jni.h in ${include_dir}")
  endif()
  set(dirs ${JNI_INCLUDE_DIR})
  if(NOT EXISTS ${JNI_INCLUDE_DIR}/jni_md.h)
    file(GLOB md_files ${JNI_INCLUDE_DIR}/*/jni_md.h)
    if(NOT md_files)
      message(FATAL_ERROR "No jni_md.h beside ${JNI_INCLUDE_DIR}/jni.h")
    endif()
    # The JDK of the build host has exactly one platform folder (linux/).
    list(GET md_files 0 md_file)
    get_filename_component(md_dir ${md_file} DIRECTORY)
    list(APPEND dirs ${md_dir})
  endif()
  set(JNI_INCLUDE_DIRS ${dirs} PARENT_SCOPE)
endfunction()

# The desktop JDK: javac, java and libjvm. Fails the configure without one.
macro(toviad_find_jdk)
  find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
  if(NOT TOVIAD_JAVA_HOME)
    _toviad_java_home_from_javac(${Java_JAVAC_EXECUTABLE})
  endif()
  find_library(JAVA_JVM_LIBRARY jvm PATHS ${TOVIAD_JAVA_HOME}/lib/server
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(TOVIAD_JAVA_EXECUTABLE ${TOVIAD_JAVA_HOME}/bin/java)
endmacro()

# JNI_INCLUDE_DIRS for the library.
function(toviad_find_jni_headers)
  if(TOVIAD_JNI_INCLUDE_DIR)
    _toviad_jni_dirs_from(${TOVIAD_JNI_INCLUDE_DIR})
  elseif(ANDROID)
    check_include_file_cxx(jni.h TOVIAD_SYSROOT_HAS_JNI_H)
    if(NOT TOVIAD_SYSROOT_HAS_JNI_H)
      message(FATAL_ERROR "jni.h is not in the Android sysroot (${CMAKE_SYSROOT})")
    endif()
    set(JNI_INCLUDE_DIRS "")
  else()
    if(NOT TOVIAD_JAVA_HOME)
      # Without a JDK lookup of its own (nothing Java is built): a JDK named
      # by JAVA_HOME, else the one javac on the host's PATH belongs to.
      if(DEFINED ENV{JAVA_HOME} AND EXISTS "$ENV{JAVA_HOME}/include/jni.h")
        set(TOVIAD_JAVA_HOME $ENV{JAVA_HOME})
      else()
        find_program(TOVIAD_HOST_JAVAC javac NO_CMAKE_FIND_ROOT_PATH)
        if(NOT TOVIAD_HOST_JAVAC)
          message(FATAL_ERROR "No jni.h: install a JDK, set JAVA_HOME, or pass "
                              "-DTOVIAD_JNI_INCLUDE_DIR=<folder with jni.h>")
        endif()
        _toviad_java_home_from_javac(${TOVIAD_HOST_JAVAC})
      endif()
    endif()
    _toviad_jni_dirs_from(${TOVIAD_JAVA_HOME}/include)
  endif()
  set(JNI_INCLUDE_DIRS ${JNI_INCLUDE_DIRS} PARENT_SCOPE)
endfunction()
