/*
 * Checks a tab-separated translation table that is embedded in the build, and the
 * `TranslationTable` reader that parses it. The first group splits the embedded bytes with its own
 * plain code in `rawTable`, independent of the reader. It checks encoding, line endings, the two
 * header lines, the row order against `expectedSources`, per-column consistency, pinned renderings
 * and the renderings used for reverse lookup. It then compares the reader's `translationTable()`
 * with that split. The second group builds small tables with `tsv` and checks the reader's
 * skipping, line endings, fallbacks, unescaping, duplicate and reverse-index rules.
 */
#include <gtest/gtest.h>

#include "editor/text/Translation.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// Column count: the German source in column 0 followed by six renderings, matching the seven
// languages named in the header line. It sizes `FixedRow` and is the exact field count every data
// row must have.
constexpr int languages = 7;
using RawRow = std::vector<std::string>;

// The expected German sources in file order. Data row i must equal entry i, and the number of rows
// must equal the number of entries.
const char* const expectedSources[] = {
#include "TranslationSources.inc"
};

// The embedded file, split the plain way: the checks below must not lean on the reader under test.
struct RawTable
{
    // The whole resource, unchanged.
    std::string bytes;
    // Lines split at CR LF only, so a lone CR or LF stays inside a line and the CR/LF counts in
    // the first test catch it.
    std::vector<std::string> lines;
    // Tab-split fields of the data lines, still escaped: a line break is the two characters
    // backslash and n.
    std::vector<RawRow> rows;
};

const RawTable& rawTable()
{
    // Built once on first use through a function-local static, so every test shares one split.
    static const RawTable table = [] {
        RawTable t;
        const auto block = translationTableResource();
        t.bytes.assign (static_cast<const char*> (block.getData()), block.getSize());

        // Splits at each CR LF and steps past both bytes. A final CR LF ends the loop with pos
        // equal to the size, so no empty last line appears, while a tail without CR LF still
        // becomes the last line: "a\r\nb" gives "a", "b".
        for (size_t pos = 0; pos < t.bytes.size();)
        {
            const auto end = t.bytes.find ("\r\n", pos);
            if (end == std::string::npos)
            {
                t.lines.push_back (t.bytes.substr (pos));
                break;
            }
            t.lines.push_back (t.bytes.substr (pos, end - pos));
            pos = end + 2;
        }

        for (const auto& line : t.lines)
        {
            // Skipping the empty and '#' lines means the header comments do not count, so row
            // numbers count only data rows.
            if (line.empty() || line[0] == '#')
                continue;
            RawRow fields;
            // Each tab ends a field, empty ones included: "a\t\tb" gives three fields with an
            // empty middle, so field counts are exact.
            for (size_t start = 0;;)
            {
                const auto tab = line.find ('\t', start);
                fields.push_back (line.substr (start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            t.rows.push_back (fields);
        }
        return t;
    }();
    return table;
}

// Returns every %1, %2 or %3 as a multiset, so a repeated placeholder counts twice and order does
// not matter. "%4" is not collected.
std::multiset<std::string> placeholdersOf (const std::string& text)
{
    std::multiset<std::string> found;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '3')
            found.insert (text.substr (i, 2));
    return found;
}

// Counts non-overlapping matches by resuming after each one: count("aaa", "aa") is 1.
int count (const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t pos = text.find (what); pos != std::string::npos; pos = text.find (what, pos + what.size()))
        ++n;
    return n;
}

// Only a space counts as a blank, and an empty string has none.
bool startsWithBlank (const std::string& s) { return ! s.empty() && s.front() == ' '; }
bool endsWithBlank (const std::string& s)   { return ! s.empty() && s.back() == ' '; }

// Renderings that are fixed for the shipped product, byte for byte as in the file.
struct FixedRow
{
    int row;   // counted from 1 among the data rows
    const char* cells[languages];
};

const FixedRow fixedRows[] = {
    { 1, { u8"Zelle %1", u8"Cell %1", u8"Celda %1", u8"Cellule %1", u8"单元 %1", u8"セル %1", u8"Ячейка %1" } },
    { 3, { u8"%1 Zellen", u8"%1 cells", u8"%1 celdas", u8"%1 cellules", u8"%1 个单元", u8"%1 セル", u8"%1 ячеек" } },
    { 96, { u8"Mitte", u8"Mid", u8"Medios", u8"Médiums", u8"中频", u8"ミッド", u8"Середина" } },
    { 220, { u8"Mitte|pan", u8"Center", u8"Centro", u8"Centre", u8"居中", u8"センター", u8"Центр" } },
    { 249, { u8"Modulation  ·  Zelle %1", u8"Modulation  ·  Cell %1", u8"Modulación  ·  Celda %1", u8"Modulation  ·  Cellule %1",
             u8"调制  ·  单元 %1", u8"モジュレーション  ·  セル %1", u8"Модуляция  ·  Ячейка %1" } },
    { 250, { u8"  ·  gilt für %1 Zellen", u8"  ·  applies to %1 cells", u8"  ·  afecta a %1 celdas", u8"  ·  s’applique à %1 cellules",
             u8"  ·  作用于 %1 个单元", u8"  ·  %1 セルに適用", u8"  ·  действует на %1 ячеек" } },
    { 267, { u8"Synth  ·  Zelle %1", u8"Synth  ·  Cell %1", u8"Synth  ·  Celda %1", u8"Synthé  ·  Cellule %1",
             u8"合成器  ·  单元 %1", u8"シンセ  ·  セル %1", u8"Синт  ·  Ячейка %1" } },
    { 273, { u8"Automatisch (%1)", u8"Automatic (%1)", u8"Automático (%1)", u8"Automatique (%1)", u8"自动（%1）", u8"自動 (%1)", u8"Автоматически (%1)" } },
    { 377, { u8" – %1 Zellen", u8" – %1 cells", u8" – %1 celdas", u8" – %1 cellules", u8" – %1 个单元", u8" – %1 セル", u8" – %1 ячеек" } },
    { 380, { u8"Zuordnung entfernen (CC %1)", u8"Remove assignment (CC %1)", u8"Quitar asignación (CC %1)", u8"Supprimer l’attribution (CC %1)",
             u8"移除分配 (CC %1)", u8"割り当てを解除 (CC %1)", u8"Удалить назначение (CC %1)" } },
    { 387, { u8"Laden in %1 Zellen", u8"Load into %1 cells", u8"Cargar en %1 celdas", u8"Charger dans %1 cellules",
             u8"载入到 %1 个单元", u8"%1 セルに読み込む", u8"Загрузить в %1 ячеек" } },
    { 487, { u8"%1 Slices auf Zellen %2–%3 verteilt", u8"%1 slices spread over cells %2–%3", u8"%1 slices repartidos en las celdas %2–%3",
             u8"%1 tranches réparties sur les cellules %2–%3", u8"%1 个切片已分配到单元 %2–%3", u8"%1 スライスをセル %2–%3 に振り分けました",
             u8"%1 слайсов разложено по ячейкам %2–%3" } },
    { 494, { u8"%1 Slices geschrieben nach ", u8"%1 slices written to ", u8"%1 slices escritos en ", u8"%1 tranches écrites dans ",
             u8"%1 个切片已写入 ", u8"%1 スライスを書き出しました: ", u8"%1 слайсов записано в " } },
    { 497, { u8"%1 Slices", u8"%1 slices", u8"%1 slices", u8"%1 tranches", u8"%1 个切片", u8"%1 スライス", u8"%1 слайсов" } },
    { 498, { u8"Verteilt auf Zellen %1–%2", u8"Spread over cells %1–%2", u8"Repartido en celdas %1–%2", u8"Réparti sur les cellules %1–%2",
             u8"已分配到单元 %1–%2", u8"セル %1–%2 に振り分け済み", u8"Разложено по ячейкам %1–%2" } },
    { 499, { u8"Auf Zellen %1–%2 verteilen", u8"Spread over cells %1–%2", u8"Repartir en celdas %1–%2", u8"Répartir sur les cellules %1–%2",
             u8"分配到单元 %1–%2", u8"セル %1–%2 に振り分ける", u8"Разложить по ячейкам %1–%2" } },
    { 544, { u8"Gleich lang %1", u8"Equal %1", u8"Igual %1", u8"Égal %1", u8"等分 %1", u8"均等 %1", u8"Равно %1" } },
    { 570, { u8"%1 Zellen kopieren", u8"Copy %1 cells", u8"Copiar %1 celdas", u8"Copier %1 cellules", u8"复制 %1 个单元", u8"%1 セルをコピー",
             u8"Копировать ячейки (%1)" } },
    { 573, { u8"%1 Zellen eingefügt", u8"%1 cells pasted", u8"%1 celdas pegadas", u8"%1 cellules collées", u8"已粘贴 %1 个单元",
             u8"%1 セルを貼り付けました", u8"Вставлено ячеек: %1" } },
};

// Pins one column of one row. The column is indexed like the fields, with 0 as the German source.
struct FixedCell
{
    int row;
    int language;
    const char* text;
};

// The trailing comments give the German source of rows whose renderings coincide. "Attack" and
// "Tono" are therefore expected in several rows, which the reverse-lookup test pins.
const FixedCell fixedCells[] = {
    { 4, 1, u8"Load sample …" },
    { 4, 2, u8"Cargar sample …" },
    { 46, 1, u8"Attack" },
    { 162, 1, u8"Attack" },                       // "Anstieg"
    { 53, 2, u8"Tono" },                          // "Pitch"
    { 104, 2, u8"Tono" },                         // "Ton"
    { 147, 2, u8"Tono" },                         // "Tonhöhe"
    { 104, 1, u8"Tone" },
    { 233, 1, u8"\\nRight-click: MIDI learn" },
    { 467, 4, u8"在访达中显示" },                  // "Im Finder zeigen"
    { 589, 1, u8"Load IR …\\nor drag a file here" },
};
} // namespace

//==============================================================================
TEST (TranslationFile, IsUtf8WithCrLfLinesAndTheTwoCommentLines)
{
    const auto& t = rawTable();
    ASSERT_FALSE (t.bytes.empty()) << "the build embeds no translations.tsv";

    // Nonzero means the first three bytes differ from a UTF-8 byte-order mark, so the file must
    // not start with one.
    EXPECT_NE (t.bytes.compare (0, 3, "\xEF\xBB\xBF"), 0) << "byte-order mark";
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (t.bytes.data(), (int) t.bytes.size()));
    EXPECT_EQ (t.bytes.substr (t.bytes.size() - 2), "\r\n");
    // With the next check this pins the line endings: as many LF as CR LF means every LF follows a
    // CR, and as many CR as CR LF means every CR precedes an LF.
    EXPECT_EQ (count (t.bytes, "\n"), count (t.bytes, "\r\n")) << "a line ends without CR LF";
    EXPECT_EQ (count (t.bytes, "\r"), count (t.bytes, "\r\n")) << "a lone CR";

    // Asserted first so that the two header lines can be indexed.
    ASSERT_GE (t.lines.size(), 2u);
    EXPECT_EQ (t.lines[0], u8"# Morvelintaque Übersetzungen: Deutsch (Original) | English | Español | Français | 中文 | 日本語 | Русский");
    EXPECT_EQ (t.lines[1], u8"# Fehlt eine Spalte, gilt Englisch, sonst Deutsch. Platzhalter %1 %2 %3 bleiben stehen.");
}

TEST (TranslationFile, HasTheGermanSourcesInOrderWithSevenFilledColumns)
{
    const auto& rows = rawTable().rows;
    // Asserted so that `expectedSources[i]` stays in range in the loop.
    ASSERT_EQ (rows.size(), std::size (expectedSources));

    std::set<std::string> seen;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE ("row " + std::to_string (i + 1));
        // An ASSERT inside the loop ends the whole test at the first row with the wrong field
        // count.
        ASSERT_EQ (rows[i].size(), (size_t) languages);
        EXPECT_EQ (rows[i][0], expectedSources[i]);
        // `insert(...).second` is false when the source was already seen.
        EXPECT_TRUE (seen.insert (rows[i][0]).second) << "source occurs twice";
        // No cell may be empty, so the shipped table never needs the reader's fallback.
        for (const auto& cell : rows[i])
            EXPECT_FALSE (cell.empty());
    }
}

TEST (TranslationFile, EveryColumnKeepsPlaceholdersEscapesAndEdgeBlanksOfItsSource)
{
    // The totals are pinned at the end, so adding or dropping escapes, placeholders or context in
    // any source fails the test.
    int rowsWithEscapes = 0, rowsWithPlaceholders = 0, rowsWithContext = 0;

    for (size_t i = 0; i < rawTable().rows.size(); ++i)
    {
        const auto& row = rawTable().rows[i];
        SCOPED_TRACE ("row " + std::to_string (i + 1) + ": " + row[0]);
        // The source text up to the first '|'. The rest is context: "Mitte|pan" shows as "Mitte".
        // Without '|' the whole source is taken, and edge blanks are compared against this shown
        // part.
        const auto shown = row[0].substr (0, row[0].find ('|'));

        // Counts the escaped two-character forms, because `rawTable` does not unescape.
        rowsWithEscapes += (count (row[0], "\\n") + count (row[0], "\\t")) > 0 ? 1 : 0;
        rowsWithPlaceholders += placeholdersOf (row[0]).empty() ? 0 : 1;
        rowsWithContext += row[0].find ('|') != std::string::npos ? 1 : 0;

        // Also bounded by the row size, because this test does not assert the field count and must
        // not index past a short row.
        for (int language = 1; language < languages && language < (int) row.size(); ++language)
        {
            const auto& cell = row[(size_t) language];
            EXPECT_EQ (placeholdersOf (cell), placeholdersOf (row[0])) << cell;
            EXPECT_EQ (count (cell, "\\n"), count (row[0], "\\n")) << cell;
            EXPECT_EQ (count (cell, "\\t"), count (row[0], "\\t")) << cell;
            // Context markers belong only to the source; no rendering may contain '|'.
            EXPECT_EQ (cell.find ('|'), std::string::npos) << cell;
            EXPECT_EQ (startsWithBlank (cell), startsWithBlank (shown)) << cell;
            EXPECT_EQ (endsWithBlank (cell), endsWithBlank (shown)) << cell;
        }
    }

    EXPECT_EQ (rowsWithEscapes, 16);
    EXPECT_EQ (rowsWithPlaceholders, 26);
    EXPECT_EQ (rowsWithContext, 1);
}

TEST (TranslationFile, FixedRenderingsMatchByteForByte)
{
    const auto& rows = rawTable().rows;
    // Ties the 1-based pinned row numbers to the expected row count before they are used as
    // `fixed.row - 1`.
    ASSERT_EQ (rows.size(), std::size (expectedSources));

    for (const auto& fixed : fixedRows)
        for (int language = 0; language < languages; ++language)
            EXPECT_EQ (rows[(size_t) fixed.row - 1][(size_t) language], fixed.cells[language])
                << "row " << fixed.row << ", column " << language;

    for (const auto& fixed : fixedCells)
        EXPECT_EQ (rows[(size_t) fixed.row - 1][(size_t) fixed.language], fixed.text)
            << "row " << fixed.row << ", column " << fixed.language;
}

TEST (TranslationFile, RenderingsThatLeadBackToTheirRowStayUnique)
{
    // These renderings are looked up in reverse, so no other row may use them.
    std::map<std::string, std::set<size_t>> rowsOf;
    const auto& rows = rawTable().rows;
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t language = 1; language < rows[r].size(); ++language)
            rowsOf[rows[r][language]].insert (r + 1);

    EXPECT_EQ (rowsOf[u8"Load sample …"], (std::set<size_t> { 4 }));
    EXPECT_EQ (rowsOf[u8"Cargar sample …"], (std::set<size_t> { 4 }));
    EXPECT_EQ (rowsOf[u8"Center"], (std::set<size_t> { 220 }));
    EXPECT_EQ (rowsOf[u8"Tone"], (std::set<size_t> { 104 }));
    // Shared renderings are pinned to exactly their rows, so any further row using "Tono" or the
    // "Spread over cells" text also fails.
    EXPECT_EQ (rowsOf[u8"Tono"], (std::set<size_t> { 53, 104, 147 }));
    EXPECT_EQ (rowsOf[u8"Spread over cells %1–%2"], (std::set<size_t> { 498, 499 }));
}

TEST (TranslationFile, EmbeddedTableReadsAsItsRows)
{
    // The reader's parse of the same resource. Each cell must equal the raw field with \n replaced
    // first and \t second.
    const auto& table = translationTable();
    const auto& raw = rawTable().rows;
    ASSERT_EQ (table.numRows(), (int) raw.size());

    for (int r = 0; r < table.numRows(); ++r)
        for (int language = 0; language < languages; ++language)
        {
            const auto unescaped = juce::String::fromUTF8 (raw[(size_t) r][(size_t) language].c_str())
                                       .replace ("\\n", "\n").replace ("\\t", "\t");
            EXPECT_EQ (table.getRow (r)[(size_t) language], unescaped);
        }
}

//==============================================================================
// The reader on small tables made here.
namespace
{
// Appends the terminator after every line, the last included. CR LF is the default, as in the
// shipped file.
juce::String tsv (std::initializer_list<const char*> lines, const char* lineEnd = "\r\n")
{
    juce::String text;
    for (auto* line : lines)
        text << juce::String::fromUTF8 (line) << lineEnd;
    return text;
}
} // namespace

TEST (TranslationReader, SkipsCommentsEmptyLinesShortRowsAndRowsWithoutSource)
{
    // This covers a comment line containing tabs, an empty line, a source-only line, and a line
    // with an empty source. Only "Eins" and "Zwei" become rows.
    const TranslationTable table (tsv ({ "# Kommentar\tmit\tTabs",
                                         "",
                                         "Nur Quelle",
                                         "\tohne Quelle\tx",
                                         "Eins\tOne\tUno",
                                         "Zwei\tTwo" }));
    EXPECT_EQ (table.numRows(), 2);
    EXPECT_EQ (table.lookup ("Eins", 2), "Uno");
    // An unknown source comes back unchanged, so a skipped one-field line still looks up to its
    // own text.
    EXPECT_EQ (table.lookup ("Nur Quelle", 1), "Nur Quelle");
    EXPECT_EQ (table.findRow ("ohne Quelle"), -1);
    EXPECT_EQ (table.findRow ("# Kommentar"), -1);
}

TEST (TranslationReader, AcceptsEveryLineEnding)
{
    // LF, CR LF and a lone CR must all split lines.
    for (auto* lineEnd : { "\n", "\r\n", "\r" })
    {
        const TranslationTable table (tsv ({ "Eins\tOne", "Zwei\tTwo" }, lineEnd));
        EXPECT_EQ (table.numRows(), 2);
        EXPECT_EQ (table.lookup ("Zwei", 1), "Two");
    }

    // A last line without a terminator is still read.
    const TranslationTable unterminated (juce::String ("Eins\tOne\r\nZwei\tTwo"));
    EXPECT_EQ (unterminated.lookup ("Zwei", 1), "Two");
}

TEST (TranslationReader, MissingCellsFallBackToEnglishThenGerman)
{
    // The first row has an empty Spanish cell and only four fields. The second has context and an
    // empty English cell. The third has an eighth field.
    const TranslationTable table (tsv ({ "Eins\tOne\t\tUn",
                                         "Zwei|ctx\t\tDos",
                                         "Drei\tThree\tTres\tTrois\tsan\tsan\tTri\tExtra" }));
    EXPECT_EQ (table.lookup ("Eins", 3), "Un");
    EXPECT_EQ (table.lookup ("Eins", 2), "One");      // empty Spanish
    EXPECT_EQ (table.lookup ("Eins", 6), "One");      // column missing altogether
    EXPECT_EQ (table.lookup ("Zwei|ctx", 2), "Dos");
    // When both the rendering and English are empty, the fallback is the German source with its
    // "|ctx" removed.
    EXPECT_EQ (table.lookup ("Zwei|ctx", 1), "Zwei");  // no English either: German without its suffix
    EXPECT_EQ (table.lookup ("Zwei|ctx", 0), "Zwei");
    EXPECT_EQ (table.lookup ("Drei", 6), "Tri");     // the eighth field is ignored
}

TEST (TranslationReader, UnescapesLineBreaksThenTabs)
{
    // The fourth field has a backslash followed by x, which no escape covers.
    const TranslationTable table (tsv ({ "A\\nB\tA\\nB en\tA\\tB es\tC:\\x" }));
    const auto& row = table.getRow (0);
    EXPECT_EQ (row[0], "A\nB");
    EXPECT_EQ (row[1], "A\nB en");
    EXPECT_EQ (row[2], "A\tB es");
    EXPECT_EQ (row[3], "C:\\x");   // any other backslash is literal
    // Lookups use the unescaped source as the key.
    EXPECT_EQ (table.lookup ("A\nB", 2), "A\tB es");
}

TEST (TranslationReader, FirstOfRepeatedSourcesWins)
{
    // Both duplicate rows are counted, but the lookup resolves to the first.
    const TranslationTable table (tsv ({ "Eins\tOne", "Eins\tUno" }));
    EXPECT_EQ (table.numRows(), 2);
    EXPECT_EQ (table.lookup ("Eins", 1), "One");
}

TEST (TranslationReader, ReverseIndexHoldsOnlyRenderingsOfOneRowThatAreNoSource)
{
    // "Ataque" appears in two rows and is dropped from the reverse index. "Attack" and "Hall" are
    // sources, so they resolve through the source index to their own rows. "Level" repeats only
    // within row 2 and stays.
    const TranslationTable table (tsv ({ "Anstieg\tAttack\tAtaque",
                                         "Attack\tAttack\tAtaque",
                                         "Pegel\tLevel\tNivel\tNiveau\tLevel",   // repeated within its row
                                         "Hall\tReverb",
                                         "Halle\tHall" }));                      // "Hall" is a source
    EXPECT_EQ (table.findRow ("Ataque"), -1);
    EXPECT_EQ (table.findRow ("Attack"), 1);                 // through the source index only
    EXPECT_EQ (table.findRow ("Level"), 2);
    EXPECT_EQ (table.findRow ("Hall"), 3);
    EXPECT_EQ (table.sourceOf ("Niveau"), "Pegel");
    // A text found in neither index comes back unchanged.
    EXPECT_EQ (table.sourceOf ("Ataque"), "Ataque");
    // A rendering used as the key resolves to its row first, then to that row's French column.
    EXPECT_EQ (table.lookup ("Nivel", 3), "Niveau");
    // Attack is excluded from the four reverse texts because it is a source and also appears in
    // two rows.
    EXPECT_EQ (table.numReverseTexts(), 4);                  // Level, Nivel, Niveau, Reverb
}

TEST (TranslationReader, EmptyTextGivesAnEmptyTable)
{
    // With no rows, lookup still strips the context from the key and returns an empty key as
    // empty.
    const TranslationTable table ({});
    EXPECT_EQ (table.numRows(), 0);
    EXPECT_EQ (table.lookup ("Mitte|pan", 1), "Mitte");
    EXPECT_EQ (table.lookup ({}, 1), "");
}
