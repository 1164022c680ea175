/*
 * Checks that failures reach the user as short Spanish sentences, whatever type carried them.
 * ErrorText::describe takes an exception, or a pointer to one, and adds the path or the thrower's
 * own words where there are some; reason words a system error code, and sqliteReason an SQLite
 * code with its message and errno. Tables of made-up errors cover the wording, and real SQLite
 * files then show that the codes arrive as the tables assume.
 */
#include "support/ErrorText.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "support/Fixtures.h"
#include "support/Sqlite.h"
#include "support/SqliteError.h"

using namespace ZunCore;
namespace fs = std::filesystem;

TEST(ErrorText, FileSystemErrorsAreSaidInSpanishWithTheirPath) {
  const auto code = [](std::errc e) { return std::make_error_code(e); };
  // exception_ptr lets unrelated types share one table, including a thrown int and no exception at
  // all.
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // The "x" given to filesystem_error is missing from the expected texts: only its path and code
  // are used. A SqliteError keeps its own words and adds the reason after a colon, while a
  // CatalogError or runtime_error comes out unchanged. A null pointer gives an empty text, not the
  // unknown-error one.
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
       "no abre /s/.zunvera/catalog.sqlite"},
      {std::make_exception_ptr(
           SqliteError("no abre /s/.zunvera/catalog.sqlite", SQLITE_CANTOPEN, EACCES)),
       "no abre /s/.zunvera/catalog.sqlite: permiso denegado"},
      {std::make_exception_ptr(SqliteError("no abre el catálogo /c.lrcat", SQLITE_NOTADB, 0)),
       "no abre el catálogo /c.lrcat: no es una base de datos"},
      {std::make_exception_ptr(std::runtime_error("archivo dañado")), "archivo dañado"},
      {std::make_exception_ptr(std::bad_alloc()), "no hay memoria suficiente"},
      {std::make_exception_ptr(42), "error desconocido"},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText::describe(c.error), c.expected);
}

TEST(ErrorText, SystemErrorsAreSaidInSpanish) {
  // Codes that mean the same to the user share their words, such as EACCES with EPERM and EBUSY
  // with ETXTBSY. The number 71 in the last row is EPROTO's value on Linux.
  const std::pair<int, const char*> cases[] = {
      {ENOSPC, "no queda espacio en el disco"},
      {EACCES, "permiso denegado"},
      {EPERM, "permiso denegado"},
      {EROFS, "el disco es de solo lectura"},
      {ENOENT, "no existe"},
      {EIO, "error de entrada o salida del disco"},
      {EDQUOT, "se agotó la cuota del disco"},
      {ENOMEM, "no hay memoria suficiente"},
      {EBUSY, "está en uso"},
      {ETXTBSY, "está en uso"},
      {ENAMETOOLONG, "el nombre es demasiado largo"},
      {EILSEQ, "el nombre tiene caracteres que el disco no admite"},
      {EMFILE, "demasiados archivos abiertos"},
      {ENOTSUP, "el disco no admite esta operación"},
      {ETIMEDOUT, "se agotó el tiempo de espera"},
      {ECONNREFUSED, "el servidor rechazó la conexión"},
      {ECONNRESET, "se cortó la conexión"},
      {EPIPE, "se cortó la comunicación con el otro programa"},
      {ENETUNREACH, "no hay conexión a la red"},
      {EHOSTUNREACH, "no se llega al servidor"},
      {EAGAIN, "el sistema está ocupado; probá de nuevo"},
      {EINTR, "se interrumpió"},
      {ENOMEDIUM, "no hay un disco en la unidad"},
      {ESTALE, "el disco de red dejó de responder"},
      // Without words of its own a code is named by its number, never by the system's English.
      {EPROTO, "error del sistema 71"},
  };
  // An error_code is a number plus a category, and library calls may report the same errno under
  // either of these two, so both must give the same words.
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(ErrorText::reason(std::error_code(value, std::generic_category())), text) << value;
    EXPECT_EQ(ErrorText::reason(std::error_code(value, std::system_category())), text) << value;
  }
  // io_errc::stream has the value 1, which is also EPERM on Linux. Looking at the number without
  // its category would say "permiso denegado" here.
  EXPECT_EQ(ErrorText::reason(std::make_error_code(std::io_errc::stream)),
            "error de lectura o escritura");
}

TEST(ErrorText, SqliteCasesAreSaidInSpanish) {
  struct Case {
    int code;
    const char* message;  // SQLite's own text of the failure
    int systemErrno;
    const char* expected;
  };
  // SQLite's extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 0xFF is 5, SQLITE_BUSY. The extra bits still matter, since a trigger's constraint
  // failure is worded differently from a unique one. SQLITE_ERROR covers missing tables, missing
  // columns and bad syntax alike, so there the message decides.
  const Case cases[] = {
      {SQLITE_CORRUPT, "database disk image is malformed", 0, "la base de datos está dañada"},
      {SQLITE_CORRUPT_INDEX, "database disk image is malformed", 0, "la base de datos está dañada"},
      {SQLITE_NOTADB, "file is not a database", 0, "no es una base de datos"},
      {SQLITE_FULL, "database or disk is full", 0, "no queda espacio en el disco"},
      {SQLITE_BUSY, "database is locked", 0, "la base de datos está en uso por otro programa"},
      {SQLITE_BUSY_SNAPSHOT, "database is locked", 0,
       "la base de datos está en uso por otro programa"},
      {SQLITE_LOCKED, "database table is locked", 0,
       "la base de datos está en uso por otro programa"},
      {SQLITE_READONLY, "attempt to write a readonly database", 0,
       "la base de datos es de solo lectura"},
      {SQLITE_READONLY_DBMOVED, "attempt to write a readonly database", 0,
       "la base de datos es de solo lectura"},
      {SQLITE_CANTOPEN, "unable to open database file", 0, "no se puede abrir la base de datos"},
      // The system's error behind an I/O failure is the more precise.
      {SQLITE_CANTOPEN, "unable to open database file", EACCES, "permiso denegado"},
      {SQLITE_IOERR_WRITE, "disk I/O error", ENOSPC, "no queda espacio en el disco"},
      {SQLITE_IOERR_READ, "disk I/O error", 0, "error de entrada o salida del disco"},
      {SQLITE_NOMEM, "out of memory", 0, "no hay memoria suficiente"},
      {SQLITE_ERROR, "no such table: Adobe_images", 0, "el archivo no es del tipo esperado"},
      {SQLITE_ERROR, "no such column: captureTime", 0, "el archivo no es del tipo esperado"},
      {SQLITE_ERROR, "near \"selec\": syntax error", 0, "error de la base de datos"},
      {SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: people.name", 0,
       "la base de datos rechazó el cambio"},
      // A trigger's RAISE speaks its own words; SQLite's own words are still translated.
      {SQLITE_CONSTRAINT_TRIGGER, "disco lleno", 0, "disco lleno"},
      {SQLITE_CONSTRAINT_TRIGGER, "attempt to write a readonly database", 0,
       "la base de datos es de solo lectura"},
      // Only SQLite's text, no code: known by the text.
      {0, "database disk image is malformed", 0, "la base de datos está dañada"},
      {0, "no such table: images", 0, "el archivo no es del tipo esperado"},
      {0, "", 0, "error de la base de datos"},
      {SQLITE_MISUSE, "bad parameter or other API misuse", 0,
       "error de la base de datos (código 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorText::sqliteReason(c.code, c.message, c.systemErrno), c.expected);
  }
}

// The errors of real SQLite connections, as a photographer meets them.
TEST(ErrorText, RealSqliteFailuresReadInSpanish) {
  zuntest::TempDir temp;
  const fs::path dir = temp.path();
  // Runs the body and returns the description of what it threw. A body that succeeds gives "(no
  // falló)", which matches no expected text, so a missing failure cannot pass unnoticed.
  const auto describeFailure = [](const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& e) {
      return ErrorText::describe(e);
    }
    return std::string("(no falló)");
  };

  // A text file where a database should be.
  const fs::path text = dir / "notas.sqlite";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before SQLite opens it.
  std::ofstream(text) << std::string(4096, 'x');
  EXPECT_EQ(describeFailure([&] {
              SqliteDatabase db(text.string(), SQLITE_OPEN_READWRITE, "no abre");
              // SQLite does not read the file's header on opening; a query that needs the schema
              // makes it look, and fail. The expected text has no "no abre" in front because the
              // error comes from this statement and not from the constructor.
              db.prepare("select count(*) from sqlite_master");
            }),
            "no es una base de datos");

  // A database of another kind: the table the reader asks for is not there.
  const fs::path other = dir / "otra.sqlite";
  EXPECT_EQ(describeFailure([&] {
              SqliteDatabase db(other.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                "no abre");
              // Creating a table makes this a genuine database, so the next statement can fail
              // only for the table it lacks.
              db.exec("create table t(x)");
              // Preparing is enough to fail, since SQLite resolves table names when it compiles a
              // statement; no row is ever asked for.
              db.prepare("select * from Adobe_images");
            }),
            "el archivo no es del tipo esperado");

  // A folder that does not exist: the store's own words, then why.
  EXPECT_EQ(describeFailure([&] {
              // The parent folder "no" is never created. The system's ENOENT gives the more
              // precise "no existe" in place of the general text for SQLITE_CANTOPEN.
              SqliteDatabase db((dir / "no" / "hay.sqlite").string(), SQLITE_OPEN_READWRITE,
                                "no abre hay.sqlite");
            }),
            "no abre hay.sqlite: no existe");

  // A database whose table page was overwritten: damaged.
  const fs::path damaged = dir / "dañada.sqlite";
  {
    SqliteDatabase db(damaged.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "no abre");
    // The page size must be set before the first table is created, as it is fixed once the
    // database has content. With 4096-byte pages, page 1 holds the header and the schema and page
    // 2 starts at byte 4096.
    db.exec("pragma page_size=4096; create table t(x); insert into t values (1);");
  }
  {
    // Opening for both reading and writing keeps the existing content; std::ios::out alone would
    // empty the file.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);  // the second page, the table's own
    // 0xFF is not a valid type for a table page, and the type is the page's first byte. Page 1
    // stays intact, so the file still opens as a database and the damage shows only when t is
    // read.
    file << std::string(64, '\xff');
  }
  EXPECT_EQ(describeFailure([&] {
              SqliteDatabase db(damaged.string(), SQLITE_OPEN_READWRITE, "no abre");
              db.exec("select * from t");
            }),
            "la base de datos está dañada");
}

// The readers' own errors keep their case form for their callers, and are said in words: a log
// line or a status never reads unreadable("Z.jpg") or libraw(-2, "…").
TEST(ErrorText, PhotoReadingErrorsAreSaidInWords) {
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // The paths passed in do not appear in the expected texts, nor does LibRaw's English. An
  // unsupported format reads the same whether the file reader or LibRaw reported it, and so does
  // an unreadable file.
  const Case cases[] = {
      {std::make_exception_ptr(RawFileError::unreadable("/fotos/Z.jpg")),
       "archivo incompleto o ilegible"},
      {std::make_exception_ptr(RawFileError::unsupported("/fotos/DSCF0001.RAF")),
       "formato no compatible"},
      {std::make_exception_ptr(RawDecodeError::noRaw()),
       "el archivo no tiene una imagen que se pueda leer"},
      {std::make_exception_ptr(
           RawDecodeError::libraw(-2, "Unsupported file format or not RAW file")),
       "formato no compatible"},
      {std::make_exception_ptr(RawDecodeError::libraw(-100007, "Out of memory")),
       "no hay memoria suficiente"},
      {std::make_exception_ptr(RawDecodeError::libraw(-100009, "Input/output error")),
       "archivo incompleto o ilegible"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText::describe(c.error), c.expected);
  }
  // what() keeps the case form that callers may match on, with the file's name and not its folder:
  // "/fotos/Z.jpg" becomes "Z.jpg".
  EXPECT_STREQ(RawFileError::unreadable("/fotos/Z.jpg").what(), R"(unreadable("Z.jpg"))");
}
