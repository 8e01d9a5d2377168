#include "OpenCommand.h"
