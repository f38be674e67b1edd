// --history as a process: its filters, its outputs and its errors.
