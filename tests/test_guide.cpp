// The guide for game authors (docs/guide.md) against the script library: the
// real library runs in the real host, and its public functions (the global
// functions named QL...) and constants (globals named like FLIP_H) must be
// exactly the ones the guide names as `QLName(...)` and `NAME`; every other
// function the guide names must exist too.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

std::string read_guide()
{
    std::ifstream in(std::string(QUILLAMO_SOURCE_DIR) + "/docs/guide.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every match of group 1 of `pattern` in `text`.
std::set<std::string> matches_of(const std::string &text, const std::string &pattern)
{
    std::set<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

// A space-separated list, as the expression below returns it, unquoted.
std::set<std::string> words_of(std::string shown)
{
    if (shown.size() >= 2 && shown.front() == '"' && shown.back() == '"')
        shown = shown.substr(1, shown.size() - 2);
    std::set<std::string> words;
    std::istringstream in(shown);
    for (std::string w; in >> w;)
        words.insert(w);
    return words;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string lua_string_list(const std::set<std::string> &names)
{
    std::string out = "{";
    for (const std::string &n : names)
        out += "'" + n + "',";
    return out + "}";
}

// Lua: the names (dotted paths from _G) whose value v meets the Lua condition
// `missing`, joined with spaces.
std::string missing_expression(const std::set<std::string> &names, const std::string &missing)
{
    return "(function() local out = {} for _, n in ipairs(" + lua_string_list(names) +
           ") do local v = _G for part in n:gmatch('[^.]+') do v = type(v) == 'table' and v[part] or nil end if " +
           missing + " then out[#out + 1] = n end end return table.concat(out, ' ') end)()";
}

const char *const LIBRARY_FUNCTIONS =
    "(function() local t = {} for k, v in pairs(_G) do if type(v) == 'function' and k:match('^QL') then "
    "t[#t + 1] = k end end table.sort(t) return table.concat(t, ' ') end)()";

// The library's constants: non-function globals named like FLIP_H.
const char *const LIBRARY_CONSTANTS =
    "(function() local t = {} for k, v in pairs(_G) do if type(v) ~= 'function' and type(k) == 'string' and "
    "k:match('^[A-Z][A-Z0-9]*_[A-Z0-9_]+$') then t[#t + 1] = k end end table.sort(t) "
    "return table.concat(t, ' ') end)()";

struct guide_names {
    std::set<std::string> library;    // `QLName(`
    std::set<std::string> others;     // `name(` or `a.b(`, neither QL... nor _QL...
    std::set<std::string> constants;  // `NAME_WITH_UNDERSCORE` alone in backticks
};

guide_names names_in(const std::string &guide)
{
    guide_names g;
    g.library = matches_of(guide, "`(QL[A-Za-z0-9_]*)\\(");
    for (const std::string &n : matches_of(guide, "`([A-Za-z_][A-Za-z0-9_.]*)\\("))
        if (n.rfind("QL", 0) != 0 && n.rfind("_QL", 0) != 0)
            g.others.insert(n);
    for (const std::string &n : matches_of(guide, "`([A-Z][A-Z0-9]*_[A-Z0-9_]+)`"))
        if (n.rfind("QUILLAMO_", 0) != 0)
            g.constants.insert(n);
    return g;
}

std::vector<std::string> difference(const std::set<std::string> &a, const std::set<std::string> &b)
{
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

TEST(Guide, NamesExactlyTheLibrarysPublicFunctionsAndOnlyFunctionsThatExist)
{
    const std::string guide = read_guide();
    ASSERT_FALSE(guide.empty()) << "docs/guide.md is missing or empty";
    const guide_names g = names_in(guide);
    // The patterns find something, so an empty guide section cannot pass unseen.
    ASSERT_GT(g.library.size(), 100u);
    ASSERT_FALSE(g.constants.empty());

    lua_case c{.name = "guide", .main_lua = "", .steps = {}};
    c.steps.push_back(lua_expect(LIBRARY_FUNCTIONS, ""));
    c.steps.push_back(lua_expect(missing_expression(g.others, "type(v) ~= 'function'"), ""));
    c.steps.push_back(lua_expect(missing_expression(g.constants, "v == nil"), ""));
    c.steps.push_back(lua_expect(LIBRARY_CONSTANTS, ""));
    const std::vector<std::string> obs = lua_case_observe(c);
    ASSERT_EQ(obs.size(), c.steps.size()) << obs.back();

    const std::set<std::string> library = words_of(obs[0]);
    ASSERT_GT(library.size(), 100u) << obs[0];
    EXPECT_EQ(joined(difference(library, g.library)), "") << "library functions the guide does not name";
    EXPECT_EQ(joined(difference(g.library, library)), "") << "functions the guide names that the library lacks";
    const std::set<std::string> other_missing = words_of(obs[1]);
    EXPECT_EQ(joined({other_missing.begin(), other_missing.end()}), "")
        << "other functions the guide names that do not exist";
    const std::set<std::string> constants_missing = words_of(obs[2]);
    EXPECT_EQ(joined({constants_missing.begin(), constants_missing.end()}), "")
        << "constants the guide lists that the library does not define";
    const std::set<std::string> constants = words_of(obs[3]);
    ASSERT_FALSE(constants.empty()) << obs[3];
    EXPECT_EQ(joined(difference(constants, g.constants)), "") << "library constants the guide does not list";
}

}  // namespace
