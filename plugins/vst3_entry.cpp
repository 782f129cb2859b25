// What the VST3 plugins give the framework's VST3 code beyond its API.
