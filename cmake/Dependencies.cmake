# Imported targets for the libraries our code links against:
#   dep::curl dep::crypto dep::bzip2 dep::zstd dep::pugixml dep::png dep::collation
# Natively they come from Debian's -dev packages; for Windows from the static MinGW-w64 builds
# that scripts/win-deps.sh leaves in its cache; it lists their prefixes in WIN_DEPS_FILE.

if(WIN32)
  if(WIN_DEPS_FILE AND EXISTS "${WIN_DEPS_FILE}")
    include("${WIN_DEPS_FILE}")
  endif()
  if(NOT WIN_DEPS_PREFIXES)
    message(FATAL_ERROR "WIN_DEPS_PREFIXES is empty: run ./dev setup, which builds the Windows "
                        "libraries and hands their prefixes to this build")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${WIN_DEPS_PREFIXES})
  list(APPEND CMAKE_PREFIX_PATH ${WIN_DEPS_PREFIXES})

  function(win_static_lib target header)
    set(libs ${ARGN})
    find_path(${target}_INCLUDE ${header} REQUIRED)
    set(paths)
    foreach(lib ${libs})
      find_library(${target}_${lib}_LIB NAMES lib${lib}.a REQUIRED)
      list(APPEND paths ${${target}_${lib}_LIB})
    endforeach()
    add_library(dep::${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(dep::${target} SYSTEM INTERFACE ${${target}_INCLUDE})
    target_link_libraries(dep::${target} INTERFACE ${paths})
  endfunction()

  win_static_lib(crypto openssl/evp.h crypto)
  target_link_libraries(dep::crypto INTERFACE ws2_32 crypt32 bcrypt)
  win_static_lib(ssl openssl/ssl.h ssl)
  # Static archives link in order: libssl needs libcrypto after it, wherever else libcrypto
  # appears on the line.
  target_link_libraries(dep::ssl INTERFACE ${crypto_crypto_LIB} ws2_32 crypt32 bcrypt)
  win_static_lib(curl curl/curl.h curl)
  target_compile_definitions(dep::curl INTERFACE CURL_STATICLIB)
  target_link_libraries(dep::curl INTERFACE dep::ssl ws2_32 crypt32 bcrypt)
  win_static_lib(bzip2 bzlib.h bz2)
  win_static_lib(zstd zstd.h zstd)
  win_static_lib(pugixml pugixml.hpp pugixml)
  win_static_lib(png png.h png16 z)
  add_library(dep::collation INTERFACE IMPORTED GLOBAL)

  # <windows.h> without the old winsock header (curl brings winsock2) and without min/max macros.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

  # No MinGW runtime DLL may be needed beside the executables.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  find_package(OpenSSL REQUIRED)
  find_package(BZip2 REQUIRED)
  find_package(pugixml REQUIRED)
  find_package(PNG REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)

  add_library(dep::curl INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::curl INTERFACE PkgConfig::CURL)
  add_library(dep::crypto INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::crypto INTERFACE OpenSSL::Crypto)
  add_library(dep::bzip2 INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::bzip2 INTERFACE BZip2::BZip2)
  add_library(dep::zstd INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::zstd INTERFACE PkgConfig::ZSTD)
  add_library(dep::pugixml INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::pugixml INTERFACE pugixml::pugixml)
  add_library(dep::png INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::png INTERFACE PNG::PNG)
  add_library(dep::collation INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::collation INTERFACE ICU::i18n ICU::uc)
endif()

# OpenSSL 3 deprecates the MD5_* and SHA1 calls; the EVP interface is used instead, and this keeps
# any remaining use from compiling silently on an older API level.
add_compile_definitions(OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)
