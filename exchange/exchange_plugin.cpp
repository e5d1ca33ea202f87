// The MODULE's own unit for the data-exchange plug-ins; their exports live in the libraries.
