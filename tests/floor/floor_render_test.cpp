#include "ko_test.h"
