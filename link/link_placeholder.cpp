// Replaced as the link sources land.
