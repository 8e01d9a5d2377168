#include "FinalCommand.h"
