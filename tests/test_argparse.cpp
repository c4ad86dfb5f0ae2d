/*
 * Tests the argparse library against fixed option tables: the engine's own, one with value and bit
 * options, and one with callbacks. Each table object holds the parser together with the variables
 * its options write to, so a test builds one, parses a main-style vector and compares the returned
 * count, the kept arguments and the variables. Parses that end the process run as death tests,
 * judged by exit status and standard error, and for the engine's table also by standard output
 * sent to a file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "argparse/argparse.h"

namespace {

// An argument vector as main() gets it: program name, arguments, null slot.
struct args {
    // Holds pointers only, so the texts must outlive the object; the tests pass string literals.
    std::vector<const char *> v;
    args(std::initializer_list<const char *> list)
    {
        v.push_back("quillamo");
        v.insert(v.end(), list.begin(), list.end());
        v.push_back(nullptr);
    }
    // Leaves out the null slot, as argc does: args{"-l"} has three slots and a count of 2.
    int32_t count() const { return static_cast<int32_t>(v.size()) - 1; }
    const char **data() { return v.data(); }
    // The first n slots as texts; the slot after them must be the null one.
    std::vector<std::string> front(int32_t n) const
    {
        std::vector<std::string> out;
        // Kept arguments are expected from slot 0 on, over the program name, so the count that
        // argparse_parse returns can be passed here directly.
        for (int32_t i = 0; i < n; i++)
            out.push_back(v[i] ? v[i] : "<null>");
        EXPECT_EQ(v[n], nullptr) << "no null slot after the kept arguments";
        return out;
    }
};

// Labels a failing case in the loops below. Null entries are skipped because a std::string cannot
// be built from a null pointer.
std::string join(const std::vector<const char *> &list)
{
    std::string out;
    for (const char *arg : list)
        if (arg)
            out += std::string(arg) + " ";
    return out;
}

const char *const ENGINE_USAGE =
    "Usage: quillamo [--version] [--log] PATH [PATH ...]\n"
    "\n"
    "    -h, --help        show this help message and exit\n"
    "    -v, --version     print version and exit\n"
    "    -l, --log         run with debug logging\n";

// The engine's own option table, with its help callback replaceable.
struct engine_table {
    // Options -v and -l point at these two counters, which start at zero for each new table, so
    // cases cannot affect each other.
    int32_t version = 0;
    int32_t log = 0;
    argparse_option options[4];
    const char *usages[2] = {"quillamo [--version] [--log] PATH [PATH ...]", nullptr};
    argparse parser;

    explicit engine_table(int32_t flags = 0, argparse_callback *help = argparse_help_cb)
        : options{
              {ARGPARSE_OPT_BOOLEAN, 'h', "help", nullptr, "show this help message and exit", help,
               0, ARGPARSE_OPT_NONEG},
              {ARGPARSE_OPT_BOOLEAN, 'v', "version", &version, "print version and exit", nullptr,
               0, 0},
              {ARGPARSE_OPT_BOOLEAN, 'l', "log", &log, "run with debug logging", nullptr, 0, 0},
              {ARGPARSE_OPT_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
          }
    {
        argparse_init(&parser, options, usages, flags);
    }
    // A copy's options would still point at the counters of the original, so copying is ruled out.
    engine_table(const engine_table &) = delete;
};

// Help texts are written with their column fixed: width + 6 of the table.
std::string help_line(const std::string &names, int column, const std::string &help)
{
    // names must not be longer than column, or the unsigned subtraction wraps to a huge count. The
    // padding is written even when help is empty: "    -B" at column 22 gets 16 spaces.
    return names + std::string(column - names.size(), ' ') + help + "\n";
}

std::string stdout_path(int index)
{
    // Suite, test and index together give each case its own file, so output left by one case
    // cannot satisfy the check of another.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "argparse_" + info->test_suite_name() + "_" + info->name() + "_" +
           std::to_string(index) + ".out";
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as empty, which then fails the comparison with the
    // expected text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses with standard output going to `path`; meant to end the process, so
// the caller checks the file after the death test.
void parse_to_file(const std::string &path, argparse *parser, args *a)
{
    // Text still buffered belongs to the old standard output and must leave before the stream is
    // pointed at the file.
    fflush(stdout);
    // abort ends the process by a signal, so a failed redirection cannot pass as one of the
    // expected exit codes.
    if (!freopen(path.c_str(), "w", stdout))
        abort();
    argparse_parse(parser, a->count(), a->data());
}

// ---- the engine's table ----------------------------------------------------

TEST(ArgparseEngine, UsageTextPutsHelpTextsAtColumn22)
{
    engine_table t;
    testing::internal::CaptureStdout();
    argparse_usage(&t.parser);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, ENGINE_USAGE);

    // Checks the column apart from the literal above, so a wrong edit to ENGINE_USAGE would be
    // noticed too.
    for (const char *help :
         {"show this help message and exit", "print version and exit", "run with debug logging"}) {
        size_t at = text.find(help);
        ASSERT_NE(at, std::string::npos) << help;
        // The newline before the help text, plus one, is the start of its line, so the difference
        // is a column counted from 0. On the first line rfind would give npos, and npos + 1 wraps
        // to 0.
        EXPECT_EQ(at - (text.rfind('\n', at) + 1), 22u) << help;
    }
}

// One parse of the engine's table: the arguments without the program name, then the two counters
// and the kept arguments expected afterwards.
struct engine_case {
    std::vector<const char *> argv;
    int32_t version;
    int32_t log;
    std::vector<std::string> rest;
};

// Each use of a boolean option adds one and its --no- form takes one off, but not below zero: "-l
// -l --no-log" ends at 1, and "--no-version" alone stays at 0. A value given to a boolean, as in
// "--log=x", is ignored. "--" is dropped and turns what follows into plain arguments, while a lone
// "-" is kept as an argument itself.
TEST(ArgparseEngine, CountersAndNonOptionArguments)
{
    const std::vector<engine_case> cases = {
        {{"-v", "-v"}, 2, 0, {}},
        {{"-v", "--no-version"}, 0, 0, {}},
        {{"--no-version"}, 0, 0, {}},
        {{"-l", "-l", "--no-log"}, 0, 1, {}},
        {{"-vlv"}, 2, 1, {}},
        {{"--log=x"}, 0, 1, {}},
        {{"a", "-l", "b", "--", "-v", "d"}, 0, 1, {"a", "b", "-v", "d"}},
        {{"-"}, 0, 0, {"-"}},
        {{"--log", "x", "--version", "-", "y"}, 1, 1, {"x", "-", "y"}},
        {{"--"}, 0, 0, {}},
        {{}, 0, 0, {}},
    };
    for (const engine_case &c : cases) {
        SCOPED_TRACE(join(c.argv));
        engine_table t;
        args a(std::initializer_list<const char *>{});
        // Goes between the program name and the null slot that the constructor has already placed.
        a.v.insert(a.v.begin() + 1, c.argv.begin(), c.argv.end());
        int32_t count = argparse_parse(&t.parser, a.count(), a.data());
        EXPECT_EQ(count, static_cast<int32_t>(c.rest.size()));
        EXPECT_EQ(a.front(count), c.rest);
        EXPECT_EQ(t.version, c.version);
        EXPECT_EQ(t.log, c.log);
    }
}

// With no arguments at all, not even a program name, or a negative count, the parse must return
// before it touches anything.
TEST(ArgparseEngine, EmptyVectorGivesZeroAndTouchesNothing)
{
    for (int32_t count : {0, -1}) {
        engine_table t;
        const char *v[] = {"untouched", nullptr};
        EXPECT_EQ(argparse_parse(&t.parser, count, v), 0);
        EXPECT_STREQ(v[0], "untouched");
        // A null out shows that the parser did not take up the vector.
        EXPECT_EQ(t.parser.out, nullptr);
    }
}

// One parse that must end the process. The regular expression is matched against standard error
// only; "^$" demands that nothing was written there.
struct exit_case {
    std::vector<const char *> argv;
    int status;
    const char *stderr_regex;
};

// Unknown options exit with 1 and help exits with 0. Long names must match in full, so neither
// "--ver" nor "--helpme" is accepted. An unknown letter in a cluster is reported with the whole
// argument, "-lx". In "a --help -x" help ends the process before -x is looked at.
TEST(ArgparseEngineDeathTest, UnknownOptionsAndHelpEndTheProcess)
{
    const std::vector<exit_case> cases = {
        {{"-x"}, 1, "^error: unknown option `-x`\n$"},
        {{"--no-help"}, 1, "^error: unknown option `--no-help`\n$"},
        {{"--helpme"}, 1, "^error: unknown option `--helpme`\n$"},
        {{"--ver"}, 1, "^error: unknown option `--ver`\n$"},
        {{"-l", "-lx", "-v"}, 1, "^error: unknown option `-lx`\n$"},
        {{"-h"}, 0, "^$"},
        {{"--help=x"}, 0, "^$"},
        {{"-lh"}, 0, "^$"},
        {{"a", "--help", "-x"}, 0, "^$"},
    };
    int index = 0;
    for (const exit_case &c : cases) {
        SCOPED_TRACE(join(c.argv));
        std::string path = stdout_path(index++);
        engine_table t;
        args a(std::initializer_list<const char *>{});
        a.v.insert(a.v.begin() + 1, c.argv.begin(), c.argv.end());
        // The parse runs in a child process, so t and a stay unchanged here and the file is the
        // only way to see what was printed to standard output.
        EXPECT_EXIT(parse_to_file(path, &t.parser, &a), testing::ExitedWithCode(c.status),
                    c.stderr_regex);
        // The usage text is expected for both statuses: after an error line as well as for a plain
        // request for help.
        EXPECT_EQ(read_file(path), ENGINE_USAGE);
        remove(path.c_str());
    }
}

// Records the log counter at the time help runs, then prints without exiting.
std::vector<int32_t> help_saw_log;

int32_t recording_help(argparse *self, const argparse_option *option)
{
    // Slot 2 of engine_table is the log option, whose value points at the table's log counter.
    // Reordering that table would break this.
    help_saw_log.push_back(*static_cast<int32_t *>(self->options[2].value));
    return argparse_help_cb_no_exit(self, option);
}

// Needs a help callback that returns, since the default one would end the process before the
// counters and the later -v could be checked.
TEST(ArgparseEngine, ClusterRunsLettersInOrder)
{
    help_saw_log.clear();
    engine_table t(0, recording_help);
    args a{"-lh", "-v"};
    testing::internal::CaptureStdout();
    int32_t count = argparse_parse(&t.parser, a.count(), a.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ENGINE_USAGE);
    EXPECT_EQ(count, 0);
    // A single 1 shows that l was counted before h ran and that help ran once; a 0 would mean that
    // h ran first.
    EXPECT_EQ(help_saw_log, std::vector<int32_t>{1});
    EXPECT_EQ(t.version, 1);
}

// ---- parser flags ----------------------------------------------------------

TEST(ArgparseFlags, StopAtFirstNonOption)
{
    engine_table t(ARGPARSE_STOP_AT_NON_OPTION);
    args a{"-l", "a", "-v", "--", "b"};
    int32_t count = argparse_parse(&t.parser, a.count(), a.data());
    // Parsing stops at "a", and everything from there on is kept as it stands. Even "--" stays in
    // the vector, and -v is not counted.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(a.front(count), (std::vector<std::string>{"a", "-v", "--", "b"}));
    EXPECT_EQ(t.log, 1);
    EXPECT_EQ(t.version, 0);
}

TEST(ArgparseFlags, ContinueAfterUnknownOption)
{
    // With this flag an unknown argument is reported and dropped instead of ending the process, so
    // only "b" is kept. "--no-help" is among the unknown ones because the help option is marked
    // ARGPARSE_OPT_NONEG.
    engine_table t(ARGPARSE_IGNORE_UNKNOWN_ARGS);
    args a{"-x", "-l", "--nope", "b", "-vq", "--no-help"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t count = argparse_parse(&t.parser, a.count(), a.data());
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err,
              "error: unknown option `-x`\n"
              "error: unknown option `--nope`\n"
              "error: unknown option `-vq`\n"
              "error: unknown option `--no-help`\n");
    // One usage text for each of the four unknown arguments.
    EXPECT_EQ(out, std::string(ENGINE_USAGE) + ENGINE_USAGE + ENGINE_USAGE + ENGINE_USAGE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(a.front(count), std::vector<std::string>{"b"});
    EXPECT_EQ(t.log, 1);
    EXPECT_EQ(t.version, 1);  // -v ran before the unknown q
}

// ---- value options ---------------------------------------------------------

struct value_table {
    int32_t k = 0;
    float f = 0;
    const char *s = nullptr;
    int32_t strict = 0;
    // Shared by -b (mask 0x5) and -B (mask 0x100), so the tests can see that one option leaves the
    // other's bits alone.
    int32_t bits = 0;
    argparse_option options[9];
    // The empty text ends the usage lines, so "never" must not show up in the output.
    const char *usages[5] = {"one", "two", "", "never", nullptr};
    argparse parser;

    // Starting bits other than zero make it visible that setting and clearing leave the bits
    // outside the mask as they were.
    explicit value_table(int32_t initial_bits = 0)
        : bits(initial_bits),
          options{
              {ARGPARSE_OPT_GROUP, 0, nullptr, nullptr, "Values", nullptr, 0, 0},
              {ARGPARSE_OPT_INTEGER, 'k', "k", &k, "an integer", nullptr, 0, 0},
              {ARGPARSE_OPT_FLOAT, 'f', "flt", &f, "a float", nullptr, 0, 0},
              {ARGPARSE_OPT_STRING, 's', "str", &s, "a string", nullptr, 0, 0},
              {ARGPARSE_OPT_BOOLEAN, 0, "strict", &strict, "long only", nullptr, 0, 0},
              {ARGPARSE_OPT_GROUP, 0, nullptr, nullptr, "Bits", nullptr, 0, 0},
              {ARGPARSE_OPT_BIT, 'b', "bit", &bits, "bits 0 and 2", nullptr, 0x5, 0},
              {ARGPARSE_OPT_BIT, 'B', nullptr, &bits, nullptr, nullptr, 0x100, ARGPARSE_OPT_NONEG},
              {ARGPARSE_OPT_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
          }
    {
        argparse_init(&parser, options, usages, 0);
    }
    value_table(const value_table &) = delete;
};

// One successful parse of value_table: arguments, starting bits, then the expected variables and
// kept arguments. A null s means that no string may have been stored.
struct value_case {
    std::vector<const char *> argv;
    int32_t bits_before;
    int32_t k;
    float f;
    const char *s;
    int32_t strict;
    int32_t bits;
    std::vector<std::string> rest;
};

// A value may be attached, follow "=" or be the next argument, which is taken even when it looks
// like an option: "-s -k" stores "-k". Integers take their base from the prefix, so 0x1f is 31 and
// 010 is 8. Bit options set or clear their mask: from 0x2, "-bB" gives 0x107 and "--no-bit" then
// leaves 0x102. "--strict" must not be mistaken for "--str" with something behind it.
TEST(ArgparseValues, StoresEachTypeFromEveryForm)
{
    const std::vector<value_case> cases = {
        {{"-k5"}, 0, 5, 0, nullptr, 0, 0, {}},
        {{"--k=5"}, 0, 5, 0, nullptr, 0, 0, {}},
        {{"-k", "5"}, 0, 5, 0, nullptr, 0, 0, {}},
        {{"--k", "0x1f"}, 0, 31, 0, nullptr, 0, 0, {}},
        {{"-k010"}, 0, 8, 0, nullptr, 0, 0, {}},
        {{"-k", "-7"}, 0, -7, 0, nullptr, 0, 0, {}},
        {{"--k=2147483647"}, 0, INT32_MAX, 0, nullptr, 0, 0, {}},
        {{"-k-2147483648"}, 0, INT32_MIN, 0, nullptr, 0, 0, {}},
        {{"--k=5", "--k", "6"}, 0, 6, 0, nullptr, 0, 0, {}},
        {{"-f2.5"}, 0, 0, 2.5f, nullptr, 0, 0, {}},
        {{"--flt", "-0.25"}, 0, 0, -0.25f, nullptr, 0, 0, {}},
        {{"--flt=1e3"}, 0, 0, 1000.0f, nullptr, 0, 0, {}},
        {{"-sabc"}, 0, 0, 0, "abc", 0, 0, {}},
        {{"-s", "-k"}, 0, 0, 0, "-k", 0, 0, {}},
        {{"--str", "--"}, 0, 0, 0, "--", 0, 0, {}},
        {{"--str="}, 0, 0, 0, "", 0, 0, {}},
        {{"--strict"}, 0, 0, 0, nullptr, 1, 0, {}},
        {{"--str=x", "--strict", "--no-strict"}, 0, 0, 0, "x", 0, 0, {}},
        {{"-b"}, 0x10, 0, 0, nullptr, 0, 0x15, {}},
        {{"--no-bit"}, 0x17, 0, 0, nullptr, 0, 0x12, {}},
        {{"-B", "--bit"}, 0, 0, 0, nullptr, 0, 0x105, {}},
        {{"-bB", "--no-bit"}, 0x2, 0, 0, nullptr, 0, 0x102, {}},
        {{"-bk7"}, 0, 7, 0, nullptr, 0, 0x5, {}},
        {{"-bs", "x"}, 0, 0, 0, "x", 0, 0x5, {}},
        {{"x", "-k", "3", "y"}, 0, 3, 0, nullptr, 0, 0, {"x", "y"}},
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(join(c.argv));
        value_table t(c.bits_before);
        args a(std::initializer_list<const char *>{});
        a.v.insert(a.v.begin() + 1, c.argv.begin(), c.argv.end());
        int32_t count = argparse_parse(&t.parser, a.count(), a.data());
        EXPECT_EQ(a.front(count), c.rest);
        EXPECT_EQ(t.k, c.k);
        // Comparing for equality works because 2.5, -0.25 and 1000 are exact in a float.
        EXPECT_EQ(t.f, c.f);
        // Null and empty are different results here: "--str=" must store an empty text, not leave
        // the pointer null.
        if (c.s)
            EXPECT_STREQ(t.s, c.s);
        else
            EXPECT_EQ(t.s, nullptr);
        EXPECT_EQ(t.strict, c.strict);
        EXPECT_EQ(t.bits, c.bits);
    }
}

TEST(ArgparseValues, StringPointsIntoTheVector)
{
    value_table t;
    args a{"-sabc"};
    // Saved before the parse, which may move other pointers into the slots.
    const char *arg = a.v[1];
    argparse_parse(&t.parser, a.count(), a.data());
    // The stored text is the argument itself past "-s", not a copy, so it lives only as long as
    // the argument does.
    EXPECT_EQ(t.s, arg + 2);
}

// Messages name the option in the form that was used, and a cluster names just the failing letter:
// "-bk" reports -k. The integer limits are tried one step outside the int32_t range on both sides,
// and 0x80000000 is 2147483648 again. Integer and string options have no --no- form, so "--no-k"
// counts as unknown.
TEST(ArgparseValuesDeathTest, BadValuesEndTheProcess)
{
    const std::vector<exit_case> cases = {
        {{"-k"}, 1, "^error: option `-k` requires a value\n$"},
        {{"--k"}, 1, "^error: option `--k` requires a value\n$"},
        {{"-bk"}, 1, "^error: option `-k` requires a value\n$"},
        {{"--flt"}, 1, "^error: option `--flt` requires a value\n$"},
        {{"x", "-s"}, 1, "^error: option `-s` requires a value\n$"},
        {{"--str"}, 1, "^error: option `--str` requires a value\n$"},
        {{"--k=2147483648"}, 1, "^error: option `--k` numerical result out of range\n$"},
        {{"-k-2147483649"}, 1, "^error: option `-k` numerical result out of range\n$"},
        {{"-k0x80000000"}, 1, "^error: option `-k` numerical result out of range\n$"},
        {{"-k", "99999999999999999999"}, 1, "^error: option `-k` numerical result out of range\n$"},
        {{"-k5x"}, 1, "^error: option `-k` expects an integer value\n$"},
        {{"--k=1.5"}, 1, "^error: option `--k` expects an integer value\n$"},
        {{"-f1e99"}, 1, "^error: option `-f` numerical result out of range\n$"},
        {{"--flt=1.5z"}, 1, "^error: option `--flt` expects a numerical value\n$"},
        {{"--no-k"}, 1, "^error: unknown option `--no-k`\n$"},
        {{"--no-str=x"}, 1, "^error: unknown option `--no-str=x`\n$"},
    };
    for (const exit_case &c : cases) {
        SCOPED_TRACE(join(c.argv));
        value_table t;
        args a(std::initializer_list<const char *>{});
        a.v.insert(a.v.begin() + 1, c.argv.begin(), c.argv.end());
        EXPECT_EXIT(argparse_parse(&t.parser, a.count(), a.data()),
                    testing::ExitedWithCode(c.status), c.stderr_regex);
    }
}

TEST(ArgparseUsage, GroupsHintsDescriptionEpilogAndUsageLines)
{
    value_table t;
    argparse_describe(&t.parser, "desc", "epilog");
    testing::internal::CaptureStdout();
    argparse_usage(&t.parser);
    // The description follows the usage lines and the epilog comes last. Each group title has an
    // empty line before it, on top of the one that closes the head. Options without a short or a
    // long name show just the one they have, and the null help text of -B prints as nothing.
    std::string expected = std::string("Usage: one\n") + "   or: two\n" + "desc\n" + "\n" +
                           "\nValues\n" + help_line("    -k, --k=<int>", 22, "an integer") +
                           help_line("    -f, --flt=<flt>", 22, "a float") +
                           help_line("    -s, --str=<str>", 22, "a string") +
                           help_line("    --strict", 22, "long only") + "\nBits\n" +
                           help_line("    -b, --bit", 22, "bits 0 and 2") +
                           help_line("    -B", 22, "") + "epilog\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(ArgparseUsage, WithoutUsageLines)
{
    int32_t quiet = 0;
    argparse_option options[] = {
        {ARGPARSE_OPT_BOOLEAN, 'q', nullptr, &quiet, "quiet", nullptr, 0, 0},
        {ARGPARSE_OPT_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    const char *none[] = {nullptr};
    const char *empty[] = {"", nullptr};
    // A null list, an empty list and a list that starts with an empty text must all give the bare
    // "Usage:" line. The casts give the three entries one common type, which the braced list
    // needs.
    for (const char *const *usages : {static_cast<const char *const *>(nullptr),
                                      static_cast<const char *const *>(none),
                                      static_cast<const char *const *>(empty)}) {
        argparse parser;
        argparse_init(&parser, options, usages, 0);
        testing::internal::CaptureStdout();
        // The variant that does not exit lets the loop go on to the next list. The help column is
        // not fixed: with -q as the only option it is 10, not 22.
        EXPECT_EQ(argparse_help_cb_no_exit(&parser, &options[0]), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Usage:\n\n    -q    quiet\n");
    }
}

// ---- callbacks and the table check -----------------------------------------

int32_t callback_result;
int32_t callback_calls;

// The callback has no access to the test's own variables, so the answer and the call count are
// globals. Their values last from one test to the next, so a test must set callback_result before
// it parses and zero callback_calls before it relies on the count.
int32_t counting_callback(argparse *, const argparse_option *)
{
    callback_calls++;
    return callback_result;
}

// Both options share counting_callback and also have a variable to store into, so a test can tell
// whether the value was stored when the callback refuses the option.
struct callback_table {
    int32_t cell = 0;
    const char *text = nullptr;
    argparse_option options[3];
    argparse parser;

    explicit callback_table(int32_t flags)
        : options{
              {ARGPARSE_OPT_BOOLEAN, 'c', "cb", &cell, nullptr, counting_callback, 0, 0},
              {ARGPARSE_OPT_STRING, 't', "text", &text, nullptr, counting_callback, 0, 0},
              {ARGPARSE_OPT_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
          }
    {
        argparse_init(&parser, options, nullptr, flags);
    }
    callback_table(const callback_table &) = delete;
};

// A callback that returns ARGPARSE_UNKNOWN has its option reported as if it were not in the table.
// The ignore flag keeps the parse going, so all three refusals can be seen in one run.
TEST(ArgparseCallback, MinusTwoMakesTheArgumentUnknown)
{
    callback_result = ARGPARSE_UNKNOWN;
    callback_calls = 0;
    callback_table t(ARGPARSE_IGNORE_UNKNOWN_ARGS);
    args a{"-c", "--cb", "-t", "val", "y"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t count = argparse_parse(&t.parser, a.count(), a.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: unknown option `-c`\n"
              "error: unknown option `--cb`\n"
              "error: unknown option `-t`\n");
    // Ends the capture and discards the usage texts, which other tests compare.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(callback_calls, 3);
    EXPECT_EQ(t.cell, 2);  // stored before the callback ran
    EXPECT_STREQ(t.text, "val");
    // "val" was already used up as the value of -t, so refusing the option does not bring it back
    // as a plain argument.
    EXPECT_EQ(a.front(count), std::vector<std::string>{"y"});
}

// A negative result other than ARGPARSE_UNKNOWN does not stop the parse. The cluster "-cc" calls
// back once per letter and "--text=v" once more, which makes 3.
TEST(ArgparseCallback, OtherResultsAreAccepted)
{
    callback_result = -1;
    callback_calls = 0;
    callback_table t(0);
    args a{"-cc", "--text=v"};
    EXPECT_EQ(argparse_parse(&t.parser, a.count(), a.data()), 0);
    EXPECT_EQ(callback_calls, 3);
    EXPECT_EQ(t.cell, 2);
    EXPECT_STREQ(t.text, "v");
}

// Without the ignore flag, the same refusal ends the process with status 1, just as an option
// missing from the table does.
TEST(ArgparseCallbackDeathTest, MinusTwoEndsTheProcess)
{
    callback_result = ARGPARSE_UNKNOWN;
    callback_table t(0);
    args a{"-c"};
    EXPECT_EXIT(argparse_parse(&t.parser, a.count(), a.data()), testing::ExitedWithCode(1),
                "^error: unknown option `-c`\n$");
}

// Type 9 stands for a type the library does not know. The bad entry is reported, yet the entries
// after it must still work: -l is counted and "p" is kept.
TEST(ArgparseTable, WrongTypeIsReportedAndParsingGoesOn)
{
    int32_t log = 0;
    argparse_option options[] = {
        {9, 'z', "zed", nullptr, "odd", nullptr, 0, 0},
        {ARGPARSE_OPT_BOOLEAN, 'l', "log", &log, nullptr, nullptr, 0, 0},
        {ARGPARSE_OPT_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    argparse parser;
    argparse_init(&parser, options, nullptr, 0);
    args a{"-l", "p"};
    testing::internal::CaptureStderr();
    int32_t count = argparse_parse(&parser, a.count(), a.data());
    // The message is expected once and without a line end.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wrong option type: 9");
    EXPECT_EQ(log, 1);
    EXPECT_EQ(a.front(count), std::vector<std::string>{"p"});
}

}  // namespace
