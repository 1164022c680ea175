/*
 * Turns exceptions and error codes into short Spanish phrases to show the user. The exception's
 * type decides the route: system errors are worded from their errno value, database errors from
 * SQLite's code, its text or the errno behind it, and the rest from their own words. Both routes
 * share one errno table. A case without a phrase falls back to a general one, often with its
 * number, or to the original text.
 */
#include "support/ErrorText.h"

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <new>

#include "support/SqliteError.h"

namespace ZunCore::ErrorText {

namespace {

// The operating system's errors in the photographer's words; empty for one without them.
std::string errnoWords(int value) {
  // On Linux some errno names share a value, EWOULDBLOCK with EAGAIN and EOPNOTSUPP with ENOTSUP,
  // so adding the twin of a listed name would be a duplicate case and not compile.
  switch (value) {
    case EACCES:
    case EPERM:
      return "permiso denegado";
    case EROFS:
      return "el disco es de solo lectura";
    case ENOENT:
      return "no existe";
    case ENOTDIR:
      return "no es una carpeta";
    case EISDIR:
      return "es una carpeta";
    case EEXIST:
      return "ya existe";
    case ENOTEMPTY:
      return "la carpeta no está vacía";
    case ENOSPC:
      return "no queda espacio en el disco";
    case EDQUOT:
      return "se agotó la cuota del disco";
    case EIO:
      return "error de entrada o salida del disco";
    case ENXIO:
    case ENODEV:
      return "el disco no está disponible";
    case ENOMEDIUM:
      return "no hay un disco en la unidad";
    case EXDEV:
      return "está en otro disco";
    case ENAMETOOLONG:
      return "el nombre es demasiado largo";
    case EILSEQ:
      return "el nombre tiene caracteres que el disco no admite";
    case ELOOP:
      return "demasiados enlaces simbólicos";
    case EMLINK:
      return "demasiados enlaces";
    case EBUSY:
    case ETXTBSY:
      return "está en uso";
    case ENOLCK:
      return "no se pudo reservar el archivo";
    case EMFILE:
    case ENFILE:
      return "demasiados archivos abiertos";
    case ENOMEM:
    case ENOBUFS:
      return "no hay memoria suficiente";
    case ESTALE:
      return "el disco de red dejó de responder";
    case EFBIG:
    case EOVERFLOW:
      return "es demasiado grande";
    case EINVAL:
    case ESPIPE:
      return "no es un archivo común";
    case EBADF:
      return "el archivo ya no está abierto";
    case ENOTSUP:
      return "el disco no admite esta operación";
    case ENOSYS:
      return "el sistema no admite esta operación";
    case EAGAIN:
      return "el sistema está ocupado; probá de nuevo";
    case EINTR:
      return "se interrumpió";
    case ECANCELED:
      return "se canceló";
    case ETIMEDOUT:
      return "se agotó el tiempo de espera";
    case ECONNREFUSED:
      return "el servidor rechazó la conexión";
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
      return "se cortó la conexión";
    case EPIPE:
      return "se cortó la comunicación con el otro programa";
    case ENETUNREACH:
    case ENETDOWN:
      return "no hay conexión a la red";
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return "no se llega al servidor";
    case EADDRINUSE:
      return "la dirección de red está en uso";
    case ENOEXEC:
      return "no es un programa";
    case E2BIG:
      return "la lista de argumentos es demasiado larga";
    case ESRCH:
    case ECHILD:
      return "el otro programa ya terminó";
    default:
      // Empty lets the caller choose the fallback: reason() shows the number, sqliteReason() goes
      // on to SQLite's own code.
      return {};
  }
}

// SQLite's words for its cases, to know a case by its text when no code came with it (the
// text of a trigger, or of another program's SQLite).
struct Known {
  std::string_view text;
  int code;
  // Set for texts that SQLite continues with a name, as in "no such table: photos"; the others
  // must match whole.
  bool prefix;
};
constexpr Known kSqliteTexts[] = {
    {"database disk image is malformed", SQLITE_CORRUPT, false},
    {"file is not a database", SQLITE_NOTADB, false},
    {"database or disk is full", SQLITE_FULL, false},
    {"database is locked", SQLITE_BUSY, false},
    {"database table is locked", SQLITE_LOCKED, true},
    {"attempt to write a readonly database", SQLITE_READONLY, false},
    {"unable to open database file", SQLITE_CANTOPEN, false},
    {"disk I/O error", SQLITE_IOERR, false},
    {"out of memory", SQLITE_NOMEM, false},
    {"no such table", SQLITE_ERROR, true},
    {"no such column", SQLITE_ERROR, true},
};

// Answers 0 (SQLITE_OK) for a text not in the table, so no entry there may carry that code.
int codeOfText(std::string_view message) {
  for (const Known& k : kSqliteTexts) {
    if (k.prefix ? message.starts_with(k.text) : message == k.text) return k.code;
  }
  return 0;
}

// A table or column the statement needs is not there: the file is some other program's.
bool missingSchema(std::string_view message) {
  return message.starts_with("no such table") || message.starts_with("no such column");
}

}  // namespace

std::string reason(const std::error_code& code) {
  // Only values of these two categories may be read as errno. The stream category's usual value is
  // 1, which errnoWords would take for EPERM and call "permiso denegado".
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    if (std::string words = errnoWords(code.value()); !words.empty()) return words;
    return "error del sistema " + std::to_string(code.value());
  }
  if (code.category() == std::iostream_category()) return "error de lectura o escritura";
  return "error " + std::to_string(code.value());
}

std::string sqliteReason(int code, std::string_view message, int systemErrno) {
  // A trigger's RAISE says its own words; they are SQLite's own only when they are known.
  if (code == 0 || code == SQLITE_CONSTRAINT_TRIGGER) {
    const int known = codeOfText(message);
    // An unknown text is shown as it came, since it may be the only account of what went wrong.
    if (known == 0) return message.empty() ? "error de la base de datos" : std::string(message);
    code = known;
  }
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ, 266, gives 10,
  // SQLITE_IOERR. The trigger case has to be tested before this, on the full code, because the
  // mask leaves only SQLITE_CONSTRAINT.
  const int primary = code & 0xff;
  // Behind an I/O failure the system's own error is the more precise.
  if (systemErrno != 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ||
                           primary == SQLITE_FULL || primary == SQLITE_PERM)) {
    // SQLITE_CANTOPEN with EACCES says "permiso denegado" instead of "no se puede abrir la base de
    // datos"; an errno without a phrase goes on to the switch.
    if (std::string words = errnoWords(systemErrno); !words.empty()) return words;
  }
  switch (primary) {
    case SQLITE_CORRUPT:
      return "la base de datos está dañada";
    case SQLITE_NOTADB:
      return "no es una base de datos";
    case SQLITE_FULL:
      return "no queda espacio en el disco";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return "la base de datos está en uso por otro programa";
    case SQLITE_READONLY:
      return "la base de datos es de solo lectura";
    case SQLITE_CANTOPEN:
      return "no se puede abrir la base de datos";
    case SQLITE_IOERR:
      return "error de entrada o salida del disco";
    case SQLITE_NOMEM:
      return "no hay memoria suficiente";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "permiso denegado";
    case SQLITE_TOOBIG:
    case SQLITE_NOLFS:
      return "es demasiado grande";
    case SQLITE_INTERRUPT:
      return "se interrumpió";
    case SQLITE_ABORT:
      return "se canceló";
    case SQLITE_SCHEMA:
      return "la base de datos cambió mientras se leía";
    case SQLITE_MISMATCH:
    case SQLITE_FORMAT:
      return "el archivo no es del tipo esperado";
    case SQLITE_CONSTRAINT:
      return "la base de datos rechazó el cambio";
    case SQLITE_ERROR:
      // SQLITE_ERROR covers many failures, so the text has to tell them apart; with an empty
      // message the general phrase is used.
      if (missingSchema(message)) return "el archivo no es del tipo esperado";
      return "error de la base de datos";
    default:
      // Shows the full code, not the primary one, so the extended detail is kept.
      return "error de la base de datos (código " + std::to_string(code) + ")";
  }
}

std::string describe(const std::exception& error) {
  // This test must come before the one for std::system_error, its base class, or the path would be
  // lost. Only the first path is shown, as in «/fotos/a.jpg»: no existe.
  if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    const std::string why = reason(fs->code());
    return fs->path1().empty() ? why : "«" + fs->path1().string() + "»: " + why;
  }
  // Stream failures (std::ios_base::failure) also arrive here, as they derive from
  // std::system_error.
  if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) return reason(sys->code());
  if (const auto* db = dynamic_cast<const SqliteError*>(&error)) {
    // The message serves here mainly to recognise the case; it is shown itself only when
    // sqliteReason() has no code, or a trigger's, and does not know the text.
    if (db->sqliteWords()) return sqliteReason(db->code(), db->message(), db->systemErrno());
    // The store's own text says what failed; SQLite's codes, when it gave them, say why.
    if (db->code() != 0) {
      // The message already stands in front, so an empty one is passed on; otherwise a trigger's
      // text could appear twice.
      return db->message() + ": " + sqliteReason(db->code(), {}, db->systemErrno());
    }
    if (db->systemErrno() != 0) {
      return db->message() + ": " +
             reason(std::error_code(db->systemErrno(), std::generic_category()));
    }
    // With neither code nor errno, a text SQLite is known to use is translated and another is
    // shown unchanged.
    return sqliteReason(0, db->message());
  }
  // The store's own words, or SQLite's when they came without a code.
  if (const auto* db = dynamic_cast<const CatalogError*>(&error)) {
    return sqliteReason(0, db->message());
  }
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "no hay memoria suficiente";
  // The cast finds Worded even where it is a separate base of the thrown class, beside
  // std::exception.
  if (const auto* worded = dynamic_cast<const Worded*>(&error)) return worded->words();
  return error.what();
}

std::string describe(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined, so no error gives an empty text first.
  if (!error) return "";
  // The object behind an exception_ptr can be reached only by rethrowing it; what is not a
  // std::exception carries no text to read and gets a fixed phrase.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describe(e);
  } catch (...) {
    return "error desconocido";
  }
}

}  // namespace ZunCore::ErrorText
