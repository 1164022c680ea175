# Every dependency is a Debian package that run.sh and test.sh install.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The reentrant build of LibRaw: decodes run on several threads at once.
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
# Portable vectors with run-time dispatch for the render kernels, and its Exp and Log.
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy libhwy-contrib)
find_package(OpenMP REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs objdetect dnn saliency xphoto features2d calib3d)
find_package(Threads REQUIRED)
# The SmugMug client: HTTPS transfers, and HMAC-SHA1 signatures with random nonces.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)

if(ZUN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZUN_BENCH)
  find_package(benchmark REQUIRED)
endif()
