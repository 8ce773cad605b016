// Private header of the interface part.
#pragma once
