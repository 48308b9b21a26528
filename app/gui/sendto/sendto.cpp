namespace Coregui {}
