#include "StartUp.h"
