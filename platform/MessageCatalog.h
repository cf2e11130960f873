#pragma once
// A compiled message catalogue (GNU gettext's .mo, as msgfmt writes it): the
// translation of each text, looked up by the text itself.
#include <string>
#include <string_view>
#include <unordered_map>

class CMessageCatalog {
public:
    // False (and the catalogue left empty) when the file cannot be read or is
    // no catalogue: cut short, a table or a text outside the file.
    bool Load(const std::string& path);

    // The translation of text; null when the catalogue has none.
    const char* Find(std::string_view text) const;
    bool Empty() const { return m_translations.empty(); }
    // Text and translation, the header (empty text) and untranslated ones left out.
    const std::unordered_map<std::string, std::string>& Entries() const { return m_translations; }

private:
    bool Parse(std::string_view image);

    std::unordered_map<std::string, std::string> m_translations;
};
