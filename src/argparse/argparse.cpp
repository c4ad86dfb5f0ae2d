#include "argparse/argparse.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Flags of argparse_getvalue.
enum : int32_t {
    OPT_UNSET = 1,  // given in the "--no-" form
    OPT_LONG = 2,   // given in the "--" form
};

bool is_end(const argparse_option *option)
{
    return option->type == ARGPARSE_OPT_END;
}

bool takes_value(const argparse_option *option)
{
    return option->type == ARGPARSE_OPT_INTEGER || option->type == ARGPARSE_OPT_FLOAT ||
           option->type == ARGPARSE_OPT_STRING;
}

[[noreturn]] void argparse_error(const argparse_option *option, const char *message,
                                 int32_t flags)
{
    if (flags & OPT_LONG)
        fprintf(stderr, "error: option `--%s` %s\n", option->long_name, message);
    else
        fprintf(stderr, "error: option `-%c` %s\n", option->short_name, message);
    exit(1);
}

// The option's value text: the pending "=value" / rest of a cluster, else the
// next argument (consumed). Null when neither is there.
const char *take_value_text(argparse *self)
{
    if (self->optvalue) {
        const char *text = self->optvalue;
        self->optvalue = nullptr;
        return text;
    }
    if (self->argc > 1) {
        self->argc--;
        self->argv++;
        return *self->argv;
    }
    return nullptr;
}

void store_integer(argparse *self, const argparse_option *option, int32_t flags)
{
    const char *text = take_value_text(self);
    if (!text)
        argparse_error(option, "requires a value", flags);
    char *end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 0);
    // The cell is 32 bits while long is wider here: a value that does not fit
    // is as out of range as one strtol itself rejects.
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        argparse_error(option, "numerical result out of range", flags);
    if (*end != '\0')
        argparse_error(option, "expects an integer value", flags);
    *static_cast<int32_t *>(option->value) = static_cast<int32_t>(number);
}

void store_float(argparse *self, const argparse_option *option, int32_t flags)
{
    const char *text = take_value_text(self);
    if (!text)
        argparse_error(option, "requires a value", flags);
    char *end = nullptr;
    errno = 0;
    float number = strtof(text, &end);
    if (errno == ERANGE)
        argparse_error(option, "numerical result out of range", flags);
    if (*end != '\0')
        argparse_error(option, "expects a numerical value", flags);
    *static_cast<float *>(option->value) = number;
}

void store_boolean(const argparse_option *option, int32_t flags)
{
    int32_t *cell = static_cast<int32_t *>(option->value);
    if (flags & OPT_UNSET)
        *cell = *cell > 0 ? *cell - 1 : 0;
    else if (*cell < INT32_MAX)  // a counter that cannot count further stays put
        *cell = *cell + 1;
}

void store_bit(const argparse_option *option, int32_t flags)
{
    int32_t *cell = static_cast<int32_t *>(option->value);
    if (flags & OPT_UNSET)
        *cell &= ~option->data;
    else
        *cell |= option->data;
}

int32_t argparse_getvalue(argparse *self, const argparse_option *option, int32_t flags)
{
    if (option->value) {
        switch (option->type) {
        case ARGPARSE_OPT_BOOLEAN:
            store_boolean(option, flags);
            break;
        case ARGPARSE_OPT_BIT:
            store_bit(option, flags);
            break;
        case ARGPARSE_OPT_INTEGER:
            store_integer(self, option, flags);
            break;
        case ARGPARSE_OPT_FLOAT:
            store_float(self, option, flags);
            break;
        case ARGPARSE_OPT_STRING: {
            const char *text = take_value_text(self);
            if (!text)
                argparse_error(option, "requires a value", flags);
            *static_cast<const char **>(option->value) = text;
            break;
        }
        case ARGPARSE_OPT_END:
        case ARGPARSE_OPT_GROUP:
            assert(!"an end or group record has no value cell");
            break;
        default:
            break;
        }
    }
    if (option->callback)
        return option->callback(self, option);
    return 0;
}

void check_options(const argparse_option *options)
{
    for (const argparse_option *option = options; !is_end(option); option++) {
        if (option->type > ARGPARSE_OPT_STRING)
            fprintf(stderr, "wrong option type: %d", option->type);
    }
}

// Reports the argument `arg` as unknown; ends the process unless the
// parser was told to go on.
void unknown_option(argparse *self, const char *arg)
{
    fprintf(stderr, "error: unknown option `%s`\n", arg);
    argparse_usage(self);
    if (!(self->flags & ARGPARSE_IGNORE_UNKNOWN_ARGS))
        exit(1);
}

const argparse_option *find_short(const argparse *self, char letter)
{
    // Records without a short name hold 0 there; no letter matches them.
    if (letter == '\0')
        return nullptr;
    for (const argparse_option *option = self->options; !is_end(option); option++) {
        if (option->short_name == letter)
            return option;
    }
    return nullptr;
}

// A dash followed by one or more option letters. Returns false when a letter
// is unknown or its callback says so.
bool parse_short_cluster(argparse *self)
{
    const char *letters = self->argv[0] + 1;
    while (letters) {
        const argparse_option *option = find_short(self, letters[0]);
        if (!option)
            return false;
        self->optvalue = letters[1] ? letters + 1 : nullptr;
        if (argparse_getvalue(self, option, 0) == ARGPARSE_UNKNOWN)
            return false;
        // A value option has taken the rest of the cluster as its value.
        letters = self->optvalue;
    }
    return true;
}

// Whether `text` is `name` alone or `name=value`; sets the pending value.
bool match_long(argparse *self, const char *text, const char *name)
{
    size_t length = strlen(name);
    if (strncmp(text, name, length) != 0)
        return false;
    if (text[length] == '\0') {
        self->optvalue = nullptr;
        return true;
    }
    if (text[length] == '=') {
        self->optvalue = text + length + 1;
        return true;
    }
    return false;
}

bool negatable(const argparse_option *option)
{
    return !(option->flags & ARGPARSE_OPT_NONEG) &&
           (option->type == ARGPARSE_OPT_BOOLEAN || option->type == ARGPARSE_OPT_BIT);
}

// "--name", "--name=value" or "--no-name". Returns false when no option
// matches or its callback says the argument is unknown.
bool parse_long(argparse *self)
{
    const char *text = self->argv[0] + 2;
    for (const argparse_option *option = self->options; !is_end(option); option++) {
        if (!option->long_name)
            continue;
        size_t length = strlen(option->long_name);
        int32_t flags = OPT_LONG;
        bool matched = false;
        if (strncmp(text, option->long_name, length) == 0) {
            matched = match_long(self, text, option->long_name);
        } else if (negatable(option) && strncmp(text, "no-", 3) == 0) {
            matched = match_long(self, text + 3, option->long_name);
            flags |= OPT_UNSET;
        }
        if (matched)
            return argparse_getvalue(self, option, flags) != ARGPARSE_UNKNOWN;
    }
    return false;
}

// Handles one option argument; returns false when it is unknown.
bool parse_option(argparse *self)
{
    const char *arg = self->argv[0];
    if (arg[1] == '-')
        return parse_long(self);
    return parse_short_cluster(self);
}

// Length of an option's names in the usage text, before rounding.
size_t usage_length(const argparse_option *option)
{
    size_t length = 0;
    if (option->short_name)
        length += 2;
    if (option->short_name && option->long_name)
        length += 2;
    if (option->long_name)
        length += strlen(option->long_name) + 2;
    if (takes_value(option))
        length += 6;
    return length;
}

const char *value_hint(const argparse_option *option)
{
    switch (option->type) {
    case ARGPARSE_OPT_INTEGER:
        return "=<int>";
    case ARGPARSE_OPT_FLOAT:
        return "=<flt>";
    case ARGPARSE_OPT_STRING:
        return "=<str>";
    default:
        return "";
    }
}

void print_usage_lines(const char *const *usages)
{
    if (!usages || !usages[0] || !usages[0][0]) {
        printf("Usage:\n");
        return;
    }
    printf("Usage: %s\n", usages[0]);
    for (const char *const *line = usages + 1; *line && **line; line++)
        printf("   or: %s\n", *line);
}

void print_option(const argparse_option *option, size_t width)
{
    int count = printf("    ");
    if (option->short_name)
        count += printf("-%c", option->short_name);
    if (option->short_name && option->long_name)
        count += printf(", ");
    if (option->long_name)
        count += printf("--%s", option->long_name);
    count += printf("%s", value_hint(option));
    size_t column = width + 4;
    size_t fill;
    if (static_cast<size_t>(count) <= column) {
        fill = column - static_cast<size_t>(count);
    } else {
        printf("\n");
        fill = column;
    }
    printf("%*s%s\n", static_cast<int>(fill + 2), "", option->help ? option->help : "");
}

}  // namespace

int32_t argparse_init(argparse *self, const argparse_option *options,
                      const char *const *usages, int32_t flags)
{
    *self = argparse{};
    self->options = options;
    self->usages = usages;
    self->flags = flags;
    return 0;
}

void argparse_describe(argparse *self, const char *description, const char *epilog)
{
    self->description = description;
    self->epilog = epilog;
}

int32_t argparse_parse(argparse *self, int32_t argc, const char **argv)
{
    // Without even a program name there is nothing to parse nor to rewrite.
    if (argc < 1)
        return 0;
    self->out = argv;
    self->argc = argc - 1;
    self->argv = argv + 1;
    check_options(self->options);

    for (; self->argc; self->argc--, self->argv++) {
        const char *arg = self->argv[0];
        if (arg[0] != '-' || arg[1] == '\0') {
            if (self->flags & ARGPARSE_STOP_AT_NON_OPTION)
                break;
            self->out[self->cpidx++] = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            self->argc--;
            self->argv++;
            break;
        }
        // A value taken from the next argument moves argv on; the report
        // names the option argument itself.
        if (!parse_option(self))
            unknown_option(self, arg);
    }

    // Arguments not looked at follow the kept ones; the ranges may overlap.
    memmove(self->out + self->cpidx, self->argv, static_cast<size_t>(self->argc) * sizeof *argv);
    self->out[self->cpidx + self->argc] = nullptr;
    return self->cpidx + self->argc;
}

void argparse_usage(argparse *self)
{
    print_usage_lines(self->usages);
    if (self->description)
        printf("%s\n", self->description);
    printf("\n");

    size_t width = 0;
    for (const argparse_option *option = self->options; !is_end(option); option++) {
        size_t length = (usage_length(option) + 3) / 4 * 4;
        if (length > width)
            width = length;
    }
    for (const argparse_option *option = self->options; !is_end(option); option++) {
        if (option->type == ARGPARSE_OPT_GROUP)
            printf("\n%s\n", option->help ? option->help : "");
        else
            print_option(option, width);
    }

    if (self->epilog)
        printf("%s\n", self->epilog);
}

int32_t argparse_help_cb(argparse *self, const argparse_option *)
{
    argparse_usage(self);
    exit(0);
}

int32_t argparse_help_cb_no_exit(argparse *self, const argparse_option *)
{
    argparse_usage(self);
    return 0;
}
