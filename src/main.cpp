#include "engine.h"

int main(int argc, char **argv)
{
    engine_main(argc, argv);
}
