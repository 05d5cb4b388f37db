#include "cli/driver.hpp"

int main(int argc, char** argv) {
    return vexa::run_vexa(argc, argv);
}
