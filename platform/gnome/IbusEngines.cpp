/*
 * Maps IBus engine names to display names, taken from the engines' component XML files. The
 * returned function shares one table among its copies and fills it on its first call from the .xml
 * files in the directory; later calls only look names up. A listed engine, or an m17n name split
 * into language and long name, yields its long name followed by the English language name in
 * parentheses. Any other name yields nothing.
 */
#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/gnome/GnomeInputSources.h"

namespace vexilo::platform::gnome {

namespace {

struct Engine {
  std::string longName;
  std::string language;
};

// The English name of a language code as IBus writes it ("ja", "zh_CN");
// empty for a code Qt does not know, and for "other".
std::string languageName(const std::string& code) {
  if (code.empty() || code == "other") {
    return {};
  }
  QLocale locale(QString::fromStdString(code));
  // Qt maps a code it cannot parse to the C locale, which is treated as unknown.
  if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) {
    return {};
  }
  return QLocale::languageToString(locale.language()).toStdString();
}

// The <engine> elements of one component file: name, language, longname.
void readComponent(const std::filesystem::path& file, std::map<std::string, Engine>& engines) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) {
    return;
  }
  QXmlStreamReader xml(&in);
  std::string name;
  Engine engine;
  bool inEngine = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      if (xml.name() == QLatin1String("engine")) {
        // Fields are reset at each <engine>, so one engine's name or language never carries over
        // to the next.
        inEngine = true;
        name.clear();
        engine = {};
      } else if (inEngine && xml.name() == QLatin1String("name")) {
        name = xml.readElementText().trimmed().toStdString();
      } else if (inEngine && xml.name() == QLatin1String("language")) {
        engine.language = xml.readElementText().trimmed().toStdString();
      } else if (inEngine && xml.name() == QLatin1String("longname")) {
        engine.longName = xml.readElementText().trimmed().toStdString();
      }
    } else if (xml.isEndElement() && xml.name() == QLatin1String("engine")) {
      inEngine = false;
      if (!name.empty()) {
        // emplace keeps the first engine of a given name. The order of directory entries is
        // unspecified, so a duplicate across files may resolve either way.
        engines.emplace(name, engine);
      }
    }
  }
}

}  // namespace

EngineNames ibusEngineNames(std::filesystem::path componentDirectory) {
  struct Table {
    std::once_flag read;
    std::map<std::string, Engine> engines;
  };
  // Shared so that every copy of the returned function reads the directory at most once between
  // them.
  auto table = std::make_shared<Table>();
  return [table, directory = std::move(componentDirectory)](
             const std::string& id) -> std::optional<std::string> {
    std::call_once(table->read, [&] {
      std::error_code error;
      // The error_code form leaves a missing directory as an empty table instead of throwing.
      for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".xml") {
          readComponent(entry.path(), table->engines);
        }
      }
    });
    Engine engine;
    if (auto found = table->engines.find(id); found != table->engines.end()) {
      engine = found->second;
    } else if (id.starts_with("m17n:")) {
      // m17n's engines are listed by a program, not in a file; their names
      // carry the language: "m17n:hi:itrans".
      std::size_t end = id.find(':', 5);
      // "m17n:hi:itrans" gives language "hi" and long name "itrans"; "m17n:hi" gives an empty long
      // name, which then falls back to the whole id.
      engine.language = id.substr(5, end == std::string::npos ? std::string::npos : end - 5);
      engine.longName = id.substr(end == std::string::npos ? id.size() : end + 1);
    } else {
      return std::nullopt;
    }
    std::string language = languageName(engine.language);
    // Example: longname "Anthy" with language "ja" gives "Anthy (Japanese)"; an unknown language
    // leaves just "Anthy".
    std::string longName = engine.longName.empty() ? id : engine.longName;
    if (language.empty()) {
      return longName;
    }
    return longName + " (" + language + ")";
  };
}

}  // namespace vexilo::platform::gnome
