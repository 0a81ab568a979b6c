KIND = "the file beside the directory"
