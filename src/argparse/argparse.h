// A small table-driven command-line parser. The caller describes its options
// in a table of records ending with an ARGPARSE_OPT_END record; the parser
// stores option values into the caller's cells, runs option callbacks, prints
// the usage text and reports bad options on standard error (ending the process
// on them). It rewrites the argument vector in place so that the non-option
// arguments end up at its front.
#pragma once

#include <cstdint>

struct argparse;
struct argparse_option;

// Run after an option's value has been stored; its result is the option's
// result, and ARGPARSE_UNKNOWN makes the parser treat the argument as unknown.
typedef int32_t argparse_callback(argparse *self, const argparse_option *option);

enum argparse_option_type : int32_t {
    ARGPARSE_OPT_END = 0,      // ends the table
    ARGPARSE_OPT_GROUP = 1,    // a heading in the usage text (its help)
    ARGPARSE_OPT_BOOLEAN = 2,  // int32_t counter; "--no-" counts down to 0
    ARGPARSE_OPT_BIT = 3,      // int32_t cell; sets (or with "--no-" clears) `data`
    ARGPARSE_OPT_INTEGER = 4,  // int32_t cell
    ARGPARSE_OPT_FLOAT = 5,    // float cell
    ARGPARSE_OPT_STRING = 6,   // const char * cell, pointing into the argument vector
};

// Option flags.
enum : int32_t {
    ARGPARSE_OPT_NONEG = 1,  // no "--no-" form
};

// Parser flags.
enum : int32_t {
    ARGPARSE_STOP_AT_NON_OPTION = 1,   // the first non-option ends option parsing
    ARGPARSE_IGNORE_UNKNOWN_ARGS = 2,  // report an unknown option, skip it and go on
};

// Callback result that turns the argument into an unknown option.
enum : int32_t {
    ARGPARSE_UNKNOWN = -2,
};

struct argparse_option {
    int32_t type;               // argparse_option_type
    char short_name;            // letter after "-", or 0
    const char *long_name;      // name after "--", or null
    void *value;                // the caller's cell (see the types), or null
    const char *help;           // help text; a group's heading
    argparse_callback *callback;
    int32_t data;               // the bits of a bit option
    int32_t flags;              // ARGPARSE_OPT_NONEG
};

struct argparse {
    const argparse_option *options;
    const char *const *usages;  // null-ended list of usage lines, or null
    int32_t flags;              // ARGPARSE_STOP_AT_NON_OPTION, ARGPARSE_IGNORE_UNKNOWN_ARGS
    const char *description;
    const char *epilog;
    int32_t argc;               // arguments not yet looked at
    const char **argv;          // the next argument
    const char **out;           // the caller's vector, rewritten in place
    int32_t cpidx;              // non-option arguments kept so far
    const char *optvalue;       // pending value of the option being handled
};

// Zeroes the parser record, then stores the three. Returns 0.
int32_t argparse_init(argparse *self, const argparse_option *options,
                      const char *const *usages, int32_t flags);
void argparse_describe(argparse *self, const char *description, const char *epilog);
// Parses argv[1 .. argc-1]. Returns the count of arguments left; they stand at
// argv[0] onwards, followed by a null slot. An empty vector gives 0.
int32_t argparse_parse(argparse *self, int32_t argc, const char **argv);
// Prints the usage text to standard output.
void argparse_usage(argparse *self);
// Prints the usage text and ends the process with status 0.
int32_t argparse_help_cb(argparse *self, const argparse_option *option);
// Prints the usage text and returns 0.
int32_t argparse_help_cb_no_exit(argparse *self, const argparse_option *option);
