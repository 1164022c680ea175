#include "support/ErrorText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/Sqlite.h"

using namespace ZunCore;
namespace fs = std::filesystem;

TEST(ErrorText, FileSystemErrorsAreSaidInSpanishWithTheirPath) {
  const auto code = [](std::errc e) { return std::make_error_code(e); };
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  const Case cases[] = {
      {std::make_exception_ptr(
           fs::filesystem_error("x", "/media/disco/boda", code(std::errc::permission_denied))),
       "«/media/disco/boda»: permiso denegado"},
      {std::make_exception_ptr(
           fs::filesystem_error("x", "/a", code(std::errc::read_only_file_system))),
       "«/a»: el disco es de solo lectura"},
      {std::make_exception_ptr(fs::filesystem_error("x", code(std::errc::no_space_on_device))),
       "no queda espacio en el disco"},
      {std::make_exception_ptr(std::system_error(code(std::errc::no_such_file_or_directory))),
       "no existe"},
      {std::make_exception_ptr(CatalogError("no abre /s/.zunvera/catalog.sqlite")),
       "sqlite(\"no abre /s/.zunvera/catalog.sqlite\")"},
      {std::make_exception_ptr(std::runtime_error("archivo dañado")), "archivo dañado"},
      {std::make_exception_ptr(42), "error desconocido"},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText::describe(c.error), c.expected);
  // A code without a Spanish text still says what it is.
  EXPECT_EQ(
      ErrorText::reason(std::error_code(EPROTO, std::generic_category())).rfind("error 71 (", 0),
      0u);
}
