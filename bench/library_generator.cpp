#include "library_generator.h"
